// Entry point; the run itself lives in run.cpp.
#include "driver/driver.h"

int main(int argc, char** argv) {
    return koxMain(argc, argv);
}

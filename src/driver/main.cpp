// Entry point; the run itself lives in run.cpp.
#include "driver/driver.h"

#if defined(__SANITIZE_ADDRESS__)
// ncurses keeps its screen list when newterm() cannot open the terminal; that
// memory is the library's.  Built in, so that test scripts which run kox in a
// clean environment need no suppression file.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:new_prescr\nleak:_nc_setupterm\nleak:_nc_first_db\nleak:_nc_read_termtype\n";
}
#endif

int main(int argc, char** argv) {
    return koxMain(argc, argv);
}

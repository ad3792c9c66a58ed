// Entry point; the run itself lives in run.cpp.
#include "driver/driver.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
// ncurses keeps its screen list when newterm() cannot open the terminal; that
// memory is the library's.  Built in, so that test scripts which run kox in a
// clean environment need no suppression file.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:new_prescr\nleak:_nc_setupterm\nleak:_nc_first_db\nleak:_nc_read_termtype\n";
}
#endif

int main(int argc, char** argv) {
    // Before anything opens a file: a closed standard stream must not be
    // taken over by a state file, and a closed pipe must not end the run.
    kox_prepareStandardStreams();
    return koxMain(argc, argv);
}

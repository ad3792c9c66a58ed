// Loading the curses library on the first screen (see screenlib.h).
#include "containers/containers.h"
#include "platform/platform.h"
// Last: the curses names are macros from here on.
#include "display/screenlib.h"

#if KOX_LAZY_CURSES

KoxCursesTable koxCurses;

bool cursesLoad() {
    static int loaded = 0;  // 1 yes, -1 tried and failed
    if (loaded != 0) return loaded > 0;
    const char* why = "";
    void* library = kox_loadLibrary(KOX_CURSES_SONAME, &why);
    KoxCursesTable table{};
    const bool ok = library != nullptr && koxCursesFill(table, [&](const char* name) {
                        return kox_librarySymbol(library, name, &why);
                    });
    if (!ok) {
        print_error(_("cannot load the screen library %s: %s\n"), KOX_CURSES_SONAME, why);
        loaded = -1;
        return false;
    }
    koxCurses = table;
    loaded = 1;
    return true;
}

#else

bool cursesLoad() { return true; }

#endif

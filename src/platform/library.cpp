// Shared libraries opened when first needed rather than at start.  In a file
// of its own, so that a static link, which opens none, does not take it in.
#include <dlfcn.h>

#include "platform/platform.h"

void* kox_loadLibrary(const char* soname, const char** why) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* e = dlerror();
        *why = e ? e : soname;
    }
    return library;
}

void* kox_librarySymbol(void* library, const char* name, const char** why) {
    dlerror();
    void* p = dlsym(library, name);
    if (p == nullptr) {
        const char* e = dlerror();
        *why = e ? e : name;
    }
    return p;
}

// Lets the screen tests run the choosers in a pseudo-terminal without the
// rest of a run: started with KOX_CHOOSER_LIST set, this test program
// becomes a small driver instead of running its tests.
//
//   KOX_CHOOSER_LIST    file with one entry per line; for a stack the first
//                       line is "maxsize lastadded current"
//   KOX_CHOOSER_STACK   1: show the entries as a stack (stack_show's road)
//   KOX_CHOOSER_NUMBERS, KOX_CHOOSER_PERFECT, KOX_CHOOSER_TOSTDOUT
//   KOX_CHOOSER_RESULT  file that receives the result ("%d\n"); for a stack
//                       also the stack's current slot
#include "display/display.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int envInt(const char* name) {
    const char* v = getenv(name);
    return v ? atoi(v) : 0;
}

int runHelper(const char* listFile) {
    FILE* f = fopen(listFile, "rb");
    if (!f) return 2;
    bool isStack = envInt("KOX_CHOOSER_STACK") != 0;
    Nameset* list = namesetNew();
    KoxStack* stack = nullptr;
    char line[KOX_MAXPATH];
    if (isStack) {
        int maxsize = 0, lastadded = 0, current = 0;
        if (!fgets(line, sizeof line, f) || sscanf(line, "%d %d %d", &maxsize, &lastadded, &current) != 3)
            return 2;
        stack = KoxStackNew(maxsize);
        stack->lastadded = lastadded;
        stack->current = current;
    }
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        if (isStack)
            addToKoxStackDir(textNew(line), stack);
        else
            addToNamesetArray(textNew(line), list);
    }
    fclose(f);

    int numbers = envInt("KOX_CHOOSER_NUMBERS");
    int toStdout = envInt("KOX_CHOOSER_TOSTDOUT");
    int result;
    if (isStack) {
        result = toStdout == 0 ? chooseCurses(nullptr, stack, 0, numbers) : -2;
        if (result == -2) result = chooseStdout(nullptr, stack, 0, toStdout);
    } else {
        result = chooseMatch(list, envInt("KOX_CHOOSER_PERFECT"), numbers, toStdout);
    }
    fflush(stdout);
    if (const char* out = getenv("KOX_CHOOSER_RESULT")) {
        FILE* r = fopen(out, "w");
        if (r) {
            fprintf(r, "%d\n", result);
            if (stack) fprintf(r, "%d\n", stack->current);
            if (!isStack && result >= 1 && static_cast<uint64_t>(result) <= list->size)
                fprintf(r, "%s\n", list->array[result - 1]);
            fclose(r);
        }
    }
    freeNameset(list, 1);
    if (stack) freeKoxStack(stack, 1);
    return 0;
}

// Runs before the test framework's main when the helper is asked for.
const int helperRun = [] {
    const char* listFile = getenv("KOX_CHOOSER_LIST");
    if (!listFile) return 0;
    setlocale(LC_ALL, "C");
    exit(runHelper(listFile));
}();

}  // namespace

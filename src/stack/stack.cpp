// The directory stack: a ring of at most maxsize recent destinations.  The
// ring rule: the newest entry goes to slot lastadded + 1, wrapping to 0 at
// maxsize, so a full ring overwrites its oldest entry.
#include "stack/stack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "treefile/treefile.h"

namespace {

// Both indices are meaningful only inside the filled slots; anything else
// (a hand-edited or damaged file) would index outside dir.
bool validSlot(int32_t slot, const KoxStack* s) { return slot >= 0 && static_cast<uint64_t>(slot) < s->size; }

bool movable(const KoxStack* s) {
    return s != nullptr && s->size > 0 && s->maxsize >= 0 && s->size <= static_cast<uint64_t>(s->maxsize);
}

// current moved by delta around the ring (delta may be any sign or size).
const char* moveCurrent(KoxStack* s, int64_t delta) {
    const int64_t size = static_cast<int64_t>(s->size);
    const int64_t from = validSlot(s->current, s) ? s->current : 0;
    const int64_t to = ((from + delta % size) % size + size) % size;
    s->current = static_cast<int32_t>(to);
    return s->dir[to];
}

// One decimal number as "%d" reads it (leading white space, line ends
// included, then an optional sign and digits), saturated to the int range
// instead of overflowing.  False when no digits follow.
bool readNumber(FILE* f, int32_t* out) {
    int c;
    do c = getc(f);
    while (c == ' ' || (c >= '\t' && c <= '\r'));
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = getc(f);
    }
    if (c < '0' || c > '9') {
        if (c != EOF) ungetc(c, f);
        return false;
    }
    int64_t n = 0;
    for (; c >= '0' && c <= '9'; c = getc(f))
        if (n <= INT32_MAX) n = n * 10 + (c - '0');
    if (c != EOF) ungetc(c, f);
    if (negative) n = -n;
    *out = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
    return true;
}

void forgetPosition(KoxStack* s) {
    s->lastadded = -1;
    s->current = -1;
}

}  // namespace

void stackFileLocation(const char* stateDir, char* buf) {
    const char* env = getenv("KOXSTACKFILE");
    if (env != nullptr && env[0] != '\0') {
        // The run changes its working directory before it writes the stack,
        // so a relative name is pinned to the directory kox started in; else
        // each destination would get a stack file of its own.
        char cwd[KOX_MAXPATH];
        if (env[0] != '/' && kox_getcwd(cwd, sizeof cwd) != nullptr) {
            kox_strncpy(buf, cwd, KOX_MAXPATH);
            kox_strncat(buf, "/", KOX_MAXPATH);
            kox_strncat(buf, env, KOX_MAXPATH);
            kox_fixpath(buf, KOX_MAXPATH);
        } else {
            kox_strncpy(buf, env, KOX_MAXPATH);
        }
    } else {
        kox_strncpy(buf, stateDir != nullptr ? stateDir : "", KOX_MAXPATH);
        kox_strncat(buf, "/stack.kox", KOX_MAXPATH);
    }
}

int stack_read(KoxStack* stack, const char* path) {
    if (stack == nullptr) return 0;
    if (stack->maxsize <= 0) {
        forgetPosition(stack);
        return 0;
    }
    FILE* f = kox_fopen(path, "r", 1);
    if (f == nullptr) {
        forgetPosition(stack);
        return 0;
    }
    int32_t lastadded = 0;
    int32_t current = 0;
    if (!readNumber(f, &lastadded) || !readNumber(f, &current)) {
        if (ferror(f))
            reportReadError(path);
        else
            print_error(_("Error parsing stack\n"));
        forgetPosition(stack);
        kox_fclose(f, path, "r");
        return 0;
    }
    char line[KOX_MAXPATH];
    uint32_t linenumber = 1;
    // The first line read is the rest of the numbers' line, normally empty.
    // The reader reports a read error itself.
    while (!feof(f) && !ferror(f) && stack->size < static_cast<uint64_t>(stack->maxsize)) {
        const int n = kox_getline(line, KOX_MAXPATH, f, path, &linenumber);
        // Cut at a NUL, the line would name another directory (a parent).
        if (std::memchr(line, '\0', static_cast<size_t>(n)) != nullptr) {
            print_error(_("file: %s, line: %d, holds a NUL byte and is skipped.\n"), path,
                        static_cast<int>(linenumber));
            line[0] = '\0';
        }
        linenumber++;
        if (line[0] != '\0') addToKoxStackDir(textNew(line), stack);
    }
    kox_fclose(f, path, "r");
    stack->lastadded = lastadded;
    stack->current = current;
    if (stack->size == 0) {
        forgetPosition(stack);  // no slot to point at: the next entry goes to slot 0
    } else {
        if (!validSlot(stack->lastadded, stack)) stack->lastadded = 0;
        if (!validSlot(stack->current, stack)) stack->current = 0;
    }
    return 0;
}

int stack_write(KoxStack* stack, const char* path) {
    if (stack == nullptr || stack->maxsize <= 0) return 0;
    makeParentDirs(path);
    ReplaceFile r;
    FILE* f = replaceBegin(&r, path, 0);
    if (f == nullptr) return 0;
    // Rewritten by every run, so not worth a wait for the disk each time: a
    // crash can at worst cost the stack, never a treefile.
    r.durable = false;
    r.failed = kox_fprintf(f, "%d %d\n", stack->lastadded, stack->current) < 0;
    for (uint64_t i = 0; !r.failed && i < stack->size && i < static_cast<uint64_t>(stack->maxsize); i++)
        r.failed = kox_fprintf(f, "%s\n", stack->dir[i] != nullptr ? stack->dir[i] : "") < 0;
    replaceCommit(&r);  // keeps the old file unless everything was written
    return 0;
}

int stack_update(KoxStack* stack, const char* path, const std::function<bool(KoxStack*)>& change) {
    if (stack == nullptr) return 0;
    for (uint64_t i = 0; i < stack->size; i++) free(stack->dir[i]);
    setSizeOfKoxStackDir(stack, 0);
    if (stack->maxsize <= 0) {
        forgetPosition(stack);
        change(stack);
        return 0;
    }
    // The lock file goes beside the stack file, so its directory comes first.
    makeParentDirs(path);
    const KoxFileLock lock(path);
    stack_read(stack, path);
    if (change(stack)) stack_write(stack, path);
    return 0;
}

int stack_record(KoxStack* stack, const char* path) {
    if (stack == nullptr || path == nullptr) return 0;
    // A line end in the path would split its line in the stack file and
    // shift every later slot.
    if (strpbrk(path, "\n\r") != nullptr) return 0;
    // Nor may it be longer than a line the reader takes whole: it would come
    // back cut, naming another directory, with a "corrupt" report each run.
    if (strlen(path) > static_cast<size_t>(KOX_MAXPATH - 2)) return 0;
    int64_t s = static_cast<int64_t>(stack->lastadded) + 1;
    if (s < 0) s = 0;
    if (stack->maxsize > 0 && s >= stack->maxsize) s = 0;
    // Never leave an unfilled slot between the entries.
    if (static_cast<uint64_t>(s) > stack->size) s = static_cast<int64_t>(stack->size);
    stack->lastadded = static_cast<int32_t>(s);
    stack->current = static_cast<int32_t>(s);
    // Whatever the slot held is replaced; release it whether or not the ring
    // is full, else an entry overwritten in a half-filled ring would leak.
    if (static_cast<uint64_t>(s) < stack->size) free(stack->dir[s]);
    putElementAtKoxStackDir(textNew(path), static_cast<uint64_t>(s), stack);
    return 0;
}

const char* stack_push(KoxStack* stack, int n) {
    if (!movable(stack)) return nullptr;
    return moveCurrent(stack, -static_cast<int64_t>(n));
}

const char* stack_pop(KoxStack* stack, int n) {
    if (!movable(stack)) return nullptr;
    return moveCurrent(stack, static_cast<int64_t>(n));
}

int stackMoveCount(const char* element) {
    if (element == nullptr || element[0] == '\0' || element[1] == '\0') return 1;
    // atoi without its overflow: digits after the sign, saturated.
    const char* p = element + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '+') p++;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int>(n);
}

int stack_show(KoxStack* stack, int numbers, int toStdout) {
    if (toStdout == 0) {
        int slot = chooseCurses(nullptr, stack, 0, numbers);
        if (slot != -2) return slot;
    }
    return chooseStdout(nullptr, stack, 0, toStdout);
}

// The background refresh the shell functions start: the same rescan as
// "kox -q -s", away from the terminal and at the lowest priority, so the
// prompt that asked for it never waits.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "driver/local.h"
#include "platform/platform.h"

namespace {

// A refresh is not started again within this many seconds of the last start.
constexpr long kRefreshInterval = 60;
constexpr size_t kMaxAgeDigits = 9;

}  // namespace

bool parseRefreshAge(const char* value, long long* seconds) {
    if (value == nullptr || value[0] == '\0') {
        *seconds = kDefaultRefreshAge;
        return true;
    }
    size_t digits = strspn(value, "0123456789");
    if (digits == 0 || digits > kMaxAgeDigits) return false;
    long long number = 0;
    for (size_t i = 0; i < digits; i++) number = number * 10 + (value[i] - '0');
    const char* unit = value + digits;
    long long factor = 1;
    if (unit[0] != '\0') {
        if (unit[1] != '\0') return false;
        switch (unit[0]) {
            case 's':
                break;
            case 'm':
                factor = 60;
                break;
            case 'h':
                factor = 3600;
                break;
            case 'd':
                factor = 86400;
                break;
            default:
                return false;
        }
    }
    *seconds = number * factor;
    return true;
}

RunEnd refreshInBackground(Run* run) {
    run->settings.use_GoScript = 0;  // the shell started it as a command, with nothing to follow
    long long age = 0;
    const char* value = getenv("KOXREFRESH");
    if (!parseRefreshAge(value, &age)) {
        print_error(_("KOXREFRESH must be a number of seconds, optionally followed by s, m, h or d "
                      "(0 turns the automatic refresh off), not \"%s\".\n"),
                    value);
        return RunEnd::Failure;
    }
    if (age == 0) return RunEnd::Done;
    char stamp[KOX_MAXPATH];
    copyPath(stamp, run->paths.refreshStamp);
    KoxRefreshLock lock;
    switch (kox_takeRefresh(stamp, kRefreshInterval, &lock)) {
        case KoxRefreshTake::Busy:
        case KoxRefreshTake::TooSoon:
            return RunEnd::Done;  // one is running, or has just run
        case KoxRefreshTake::Failed: {
            const int e = errno;
            print_error("%s", "");
            kox_eprintf(_("Cannot start the refresh with %s: %s\n"), stamp, strerror(e));
            return RunEnd::Failure;
        }
        case KoxRefreshTake::Taken:
            break;
    }
    switch (kox_detach()) {
        case KoxDetached::Caller:
            return RunEnd::Done;  // the detached process holds the lock now
        case KoxDetached::Failed:
            print_error(_("Cannot start the refresh in the background: %s\n"), strerror(errno));
            return RunEnd::Failure;
        case KoxDetached::Background:
            break;
    }
    kox_lowerPriority();
    run->settings.quiet = 1;
    scanMainTreefile(run);
    return RunEnd::Done;
}

"""unittest.main for the scripts, telling ctest of skips: a script whose
every test skipped ends with SKIP (77, which ctest reports as skipped),
and each skip is listed with its reason."""

import sys
import unittest

SKIP = 77


def main():
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        print("skipped %d of %d:" % (len(result.skipped), result.testsRun), file=sys.stderr)
        for test, why in result.skipped:
            print("  %s: %s" % (test.id(), why), file=sys.stderr)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(SKIP)
    sys.exit(0)

"""The modules under src/ depend in one direction: a file includes its own
module's header and the headers of the modules below it, never one above
or beside it.  Every quoted include of src/ is checked against the order,
and each offending line is named."""

import os
import re
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.environ.get("KOX_SOURCE_DIR")
                         or os.path.join(os.path.dirname(__file__), "..", ".."))
SRC = os.path.join(SOURCE, "src")

# Bottom up; modules of one layer know nothing of each other.
LAYERS = [
    ["containers"],
    ["platform"],
    ["match"],
    ["treefile"],
    ["shell", "display"],
    ["stack", "tree"],
    ["driver"],
]
LEVEL = {m: i for i, layer in enumerate(LAYERS) for m in layer}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def violations(src):
    """(file, line number, text, why) for every include out of order."""
    found = []
    for module in sorted(os.listdir(src)):
        folder = os.path.join(src, module)
        if not os.path.isdir(folder):
            continue
        if module not in LEVEL:
            found.append((folder, 0, "", "a module missing from the layer order"))
            continue
        for dirpath, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1).split("/")[0] if "/" in m.group(1) else None
                        if target == module:
                            continue
                        if target is None:
                            why = "names no module (write <module>/<header>)"
                        elif target not in LEVEL:
                            why = "names no module of src/"
                        elif LEVEL[target] >= LEVEL[module]:
                            why = "%s may not include %s (%s)" % (
                                module, target,
                                "same layer" if LEVEL[target] == LEVEL[module] else "a layer above")
                        else:
                            continue
                        found.append((path, number, line.strip(), why))
    return found


def report(found):
    return "\n".join("%s:%d: %s: %s" % (os.path.relpath(p, SOURCE), n, t, why)
                     for p, n, t, why in found)


class Layers(unittest.TestCase):
    def test_includes_follow_the_order(self):
        found = violations(SRC)
        if found:
            self.fail("includes against the layer order:\n" + report(found))

    def test_the_readme_gives_the_same_order(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            rows = re.findall(r"^\| `src/(\w+)` \|.*\| (\d+) \|$", f.read(), re.M)
        self.assertEqual({m: int(n) for m, n in rows}, LEVEL)

    def test_a_wrong_include_is_named(self):
        # A small tree of sources with an include of each wrong kind.
        with tempfile.TemporaryDirectory(prefix="kox-layers-") as tmp:
            for module in ("platform", "tree", "containers"):
                os.mkdir(os.path.join(tmp, module))
            with open(os.path.join(tmp, "platform", "a.cpp"), "w") as f:
                f.write('#include "platform/platform.h"\n#include "containers/containers.h"\n'
                        '\n  #  include "tree/tree.h"\n')
            with open(os.path.join(tmp, "tree", "c.cpp"), "w") as f:
                f.write('#include "display/display.h"\n#include "stack/stack.h"\n'
                        '#include "gui/window.h"\n')
            with open(os.path.join(tmp, "containers", "b.h"), "w") as f:
                f.write('#include "local.h"\n#include <cstdio>\n')
            os.mkdir(os.path.join(tmp, "extra"))
            found = [(os.path.relpath(p, tmp), n, why) for p, n, _, why in violations(tmp)]
            self.assertEqual(found, [
                ("containers/b.h", 1, "names no module (write <module>/<header>)"),
                ("extra", 0, "a module missing from the layer order"),
                ("platform/a.cpp", 4, "platform may not include tree (a layer above)"),
                ("tree/c.cpp", 2, "tree may not include stack (same layer)"),
                ("tree/c.cpp", 3, "names no module of src/"),
            ])


if __name__ == "__main__":
    unittest.main()

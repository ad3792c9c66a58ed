"""The Debian package: built with cpack from a fresh build configured as a
distribution would (prefix /usr), it holds every installed file, declares
the libraries the binary links, and its binary runs from an unpacked root
and finds its catalogue where the package puts it."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402

SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FILES = ["usr/bin/kox", "usr/share/locale/de/LC_MESSAGES/kox.mo", "usr/share/man/man1/kox.1"] + \
    ["usr/share/kox/" + f for f in ("kox.bash", "kox.zsh", "kox.sh", "kox.fish",
                                    "kox-completion.bash", "kox-completion.zsh")]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=280, **kw)
    return r.returncode, r.stdout.decode(errors="replace")


def owning_package(library):
    """The Debian package that ships the file `library` (under any of the
    names merged /usr gives it), or None."""
    rc, out = run(["dpkg", "-S", os.path.basename(library)])
    for line in out.splitlines():
        pkg, _, path = line.partition(": ")
        for shipped in path.split(", "):
            if os.path.realpath(shipped) == os.path.realpath(library):
                return pkg.split(":")[0]
    return None


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"), "no dpkg-deb/cpack")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kox-deb-")
        build = os.path.join(cls.tmp, "build")
        jobs = str(min(8, os.cpu_count() or 2))
        steps = [["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_INSTALL_PREFIX=/usr",
                  "-DCMAKE_BUILD_TYPE=Release", "-DKOX_TESTS=OFF",
                  "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"],
                 ["cmake", "--build", build, "-j", jobs, "--target", "kox", "catalogues"],
                 ["cpack", "-G", "DEB", "-B", os.path.join(cls.tmp, "pkg")]]
        for step in steps:
            rc, out = run(step, cwd=build if step[0] == "cpack" else cls.tmp)
            if rc != 0:
                shutil.rmtree(cls.tmp)
                raise AssertionError("%s failed:\n%s" % (" ".join(step), out[-3000:]))
        pkg = os.path.join(cls.tmp, "pkg")
        cls.deb = os.path.join(pkg, next(f for f in os.listdir(pkg) if f.endswith(".deb")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def field(self, name):
        rc, out = run(["dpkg-deb", "-f", self.deb, name])
        self.assertEqual(rc, 0, out)
        return out.strip()

    def test_lists_the_installed_files(self):
        rc, out = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(rc, 0, out)
        listed = {line.split()[-1].lstrip("./") for line in out.splitlines()}
        self.assertEqual(sorted(set(FILES) - listed), [])
        self.assertEqual(self.field("Package"), "kox")

    def test_declares_the_libraries_the_binary_links(self):
        depends = {d.strip().split()[0] for d in self.field("Depends").split(",") if d.strip()}
        root = self.unpack()
        rc, out = run(["ldd", os.path.join(root, "usr/bin/kox")])
        if "not a dynamic executable" in out:
            # Linked statically: it loads no library, and none is declared.
            rc, kind = run(["file", "-b", os.path.join(root, "usr/bin/kox")])
            self.assertIn("statically linked", kind)
            self.assertEqual(sorted(d for d in depends if d.startswith("lib")), [])
            return
        self.assertTrue(any(re.fullmatch(r"libncursesw\d+", d) for d in depends), depends)
        self.assertTrue(any(re.fullmatch(r"libunistring\d+", d) for d in depends), depends)
        self.assertEqual(rc, 0, out)
        libraries = re.findall(r"(/\S+\.so[.\d]*) \(", out)
        self.assertTrue(libraries, out)
        for library in libraries:
            pkg = owning_package(library)
            if pkg is not None:  # libraries outside dpkg cannot be declared
                with self.subTest(library=library):
                    self.assertIn(pkg, depends)

    def unpack(self):
        root = os.path.join(self.tmp, "root")
        if not os.path.isdir(root):
            rc, out = run(["dpkg-deb", "-x", self.deb, root])
            self.assertEqual(rc, 0, out)
        return root

    def test_unpacked_binary_runs_and_finds_its_catalogue(self):
        root = self.unpack()
        kox = os.path.join(root, "usr/bin/kox")
        env = {"HOME": self.tmp, "PATH": "/usr/bin:/bin"}
        rc, out = run([kox, "-GN", "-V"], env=env)
        self.assertEqual(rc, 0, out)
        self.assertTrue(out.startswith("kox %s (" % self.field("Version")), out)
        # The binary looks for its catalogue where the package installs it.
        self.assertIn("LOCALEDIR=/usr/share/locale\n", out)
        rc, out = run([kox, "-GN", "-h"], env=dict(env, LANGUAGE="de",
                                                   KOXLOCALEDIR=root + "/usr/share/locale"))
        self.assertTrue(out.startswith("Aufruf: kox"), out)
        with open(os.path.join(root, "usr/share/kox/kox.bash"), encoding="utf-8") as f:
            self.assertIn("_kox_binary='/usr/bin/kox'", f.read())


if __name__ == "__main__":
    testmain.main()

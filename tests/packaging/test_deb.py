"""The Debian package: built with cpack from a fresh build configured as
`make deb` configures it (prefix /usr, dynamic), it holds every installed
file where Debian wants it, lintian finds nothing to report, it declares
the libraries the binary links, and dpkg installs it into a scratch root,
where the binary finds its catalogue beside itself and fish finds the
function and its completion with no set-up line, and removes it again,
leaving the root as it was."""

import gzip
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
BUILD = os.environ.get("KOX_BUILD_DIR", "")
FILES = ["usr/bin/kox", "usr/share/locale/de/LC_MESSAGES/kox.mo", "usr/share/man/man1/kox.1.gz",
         "usr/share/doc/kox/copyright", "usr/share/doc/kox/changelog.gz",
         "usr/share/bash-completion/completions/kox", "usr/share/zsh/vendor-completions/_kox",
         "usr/share/fish/vendor_functions.d/kox.fish",
         "usr/share/fish/vendor_completions.d/kox.fish", "usr/share/fish/vendor_conf.d/kox.fish"] + \
    ["usr/share/kox/" + f for f in ("kox.bash", "kox.zsh", "kox.sh", "kox.fish",
                                    "kox-completion.bash", "kox-completion.zsh",
                                    "kox-completion.fish")]
BOM = b"\xef\xbb\xbf"


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=280, **kw)
    return r.returncode, r.stdout.decode(errors="replace")


def tree_of(root):
    """Every path below root with its kind and content."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(dirpath, d), root)] = "dir"
        for f in files:
            with open(os.path.join(dirpath, f), "rb") as fh:
                out[os.path.relpath(os.path.join(dirpath, f), root)] = fh.read()
    return out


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
        jobs = str(min(4, os.cpu_count() or 2))
        steps = [["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_INSTALL_PREFIX=/usr",
                  "-DCMAKE_BUILD_TYPE=Release", "-DKOX_TESTS=OFF", "-DKOX_STATIC_LIBS=OFF",
                  "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"],
                 ["cmake", "--build", build, "-j", jobs, "--target", "kox", "catalogues", "docs"],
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

    def test_files_and_control_fields(self):
        rc, out = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(rc, 0, out)
        listed = {line.split()[-1].lstrip("./") for line in out.splitlines()}
        self.assertEqual(sorted(set(FILES) - listed), [])
        self.assertEqual(sorted(p for p in listed if p.startswith("usr/local")), [])
        self.assertEqual(self.field("Package"), "kox")
        maintainer = self.field("Maintainer")
        self.assertRegex(maintainer, r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")
        self.assertNotIn("localhost", maintainer)
        summary, _, extended = self.field("Description").partition("\n")
        self.assertTrue(summary.strip(), summary)
        self.assertGreater(len(extended.split()), 20, extended)
        root = self.unpack()
        rc, kind = run(["file", "-b", os.path.join(root, "usr/bin/kox")])
        self.assertIn("dynamically linked", kind)
        self.assertIn(", stripped", kind)
        with open(os.path.join(root, "usr/share/zsh/vendor-completions/_kox"),
                  encoding="utf-8") as f:
            self.assertEqual(f.readline(), "#compdef kox\n")
        with gzip.open(os.path.join(root, "usr/share/doc/kox/changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("kox (%s) " % self.field("Version")))

    def test_copyright_holds_the_licence_kox_prints(self):
        root = self.unpack()
        with open(os.path.join(root, "usr/share/doc/kox/copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                        "copyright-format/1.0/\n"), text)
        m = re.search(r"^Copyright: (.*)\nLicense: \S+\n((?: .*\n)+)", text, re.M)
        self.assertIsNotNone(m, text)
        licence = "".join("\n" if line == " ." else line[1:] + "\n"
                          for line in m.group(2).splitlines())
        rc, out = run([os.path.join(root, "usr/bin/kox"), "-GN", "-L"],
                      env={"HOME": self.tmp, "PATH": "/usr/bin:/bin", "LANGUAGE": "C",
                           "LC_ALL": "C"})
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.split("\n", 1)[1], "Copyright (C) %s\n\n%s" % (m.group(1), licence))

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_reports_nothing(self):
        rc, out = run(["lintian", "--fail-on", "error,warning", self.deb])
        reported = [line for line in out.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(reported, [])
        self.assertEqual(rc, 0, out)

    @unittest.skipUnless(os.geteuid() == 0, "dpkg --root needs root")
    def test_dpkg_installs_and_removes_only_its_files(self):
        root = os.path.join(self.tmp, "scratch")
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                  "usr/share/man/man1", "usr/share/fish/vendor_functions.d", "usr/bin"):
            os.makedirs(os.path.join(root, d))
        for f, text in (("var/lib/dpkg/status", ""), ("var/lib/dpkg/available", ""),
                        ("usr/share/man/man1/other.1.gz", "keep"),
                        ("usr/share/fish/vendor_functions.d/other.fish", "keep"),
                        ("usr/bin/other", "keep")):
            with open(os.path.join(root, f), "w") as fh:
                fh.write(text)
        before = tree_of(root)
        dpkg = ["dpkg", "--root=" + root, "--log=/dev/null", "--force-depends"]
        rc, out = run(dpkg + ["-i", self.deb])
        self.assertEqual(rc, 0, out)
        for rel in FILES:
            self.assertTrue(os.path.isfile(os.path.join(root, rel)), rel)
        self.check_installed(root)
        rc, out = run(dpkg + ["-r", "kox"])
        self.assertEqual(rc, 0, out)
        after = tree_of(root)
        self.assertEqual({k: v for k, v in after.items() if not k.startswith("var/")},
                         {k: v for k, v in before.items() if not k.startswith("var/")})

    def check_installed(self, root):
        """The installed binary outside /usr finds its catalogue beside
        itself; fish finds the function and the completion by itself."""
        kox = os.path.join(root, "usr/bin/kox")
        home = os.path.join(self.tmp, "home")
        proj = os.path.join(home, "t", "projekt")
        os.makedirs(proj)
        with open(os.path.join(home, "treedata.kox"), "wb") as f:
            f.write(BOM + proj.encode() + b"\n")
        env = {"HOME": home, "PATH": os.path.join(root, "usr/bin") + ":/usr/bin:/bin",
               "TMPDIR": self.tmp}
        shipped = os.path.isfile("/usr/share/locale/de/LC_MESSAGES/kox.mo")
        rc, out = run([kox, "-GN", "-V"], env=env)
        self.assertIn("LOCALEDIR=%s/usr/share/locale\n" % ("" if shipped else root), out)
        rc, out = run([kox, "-GN", "-h"], env=dict(env, LANGUAGE="de"))
        self.assertTrue(out.startswith("Aufruf: kox"), out)
        if shutil.which("fish"):
            fenv = dict(env, XDG_DATA_DIRS=os.path.join(root, "usr/share"),
                        XDG_CONFIG_HOME=home, XDG_DATA_HOME=home)
            # (--no-config would leave out the vendor directories too.)
            r = subprocess.run(["fish", "-c",
                                "kox projekt >/dev/null; pwd; complete -C 'kox proj'"],
                               cwd=home, env=fenv, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(r.stdout, proj + "\nprojekt\n", r.stderr)
            # An interactive fish has the prompt hook before kox is first
            # called (fish loads the function itself only at that call).
            r = subprocess.run(["fish", "-i", "-c", "functions -q __kox_rf_hook; and echo hooked"],
                               cwd=home, env=fenv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(r.stdout.splitlines()[-1:], ["hooked"], r.stderr)

    @unittest.skipUnless(BUILD, "KOX_BUILD_DIR is not set")
    def test_any_build_tree_packages_for_usr(self):
        # The suite's own tree, configured for another prefix (make's
        # default /usr/local) and installed elsewhere by the other tests.
        out_dir = os.path.join(self.tmp, "pkg-of-build-tree")
        rc, out = run(["cpack", "-G", "DEB", "-B", out_dir], cwd=BUILD)
        self.assertEqual(rc, 0, out[-3000:])
        deb = os.path.join(out_dir, next(f for f in os.listdir(out_dir) if f.endswith(".deb")))
        rc, out = run(["dpkg-deb", "-c", deb])
        listed = {line.split()[-1].lstrip("./") for line in out.splitlines()}
        self.assertEqual(sorted(set(FILES) - listed), [])
        self.assertEqual(sorted(p for p in listed if not p.startswith("usr/") and p), [])
        self.assertEqual(sorted(p for p in listed if p.startswith("usr/local")), [])
        root = os.path.join(self.tmp, "root-of-build-tree")
        rc, out = run(["dpkg-deb", "-x", deb, root])
        self.assertEqual(rc, 0, out)
        with open(os.path.join(root, "usr/share/kox/kox.bash"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("_kox_binary='/usr/bin/kox'", text)
        self.assertIn("#     . /usr/share/kox/kox.bash\n", text)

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
        # Where the package installs the catalogue, or (unpacked elsewhere,
        # with none there) beside the binary.
        shipped = os.path.isfile("/usr/share/locale/de/LC_MESSAGES/kox.mo")
        self.assertIn("LOCALEDIR=%s/usr/share/locale\n" % ("" if shipped else root), out)
        rc, out = run([kox, "-GN", "-h"], env=dict(env, LANGUAGE="de",
                                                   KOXLOCALEDIR=root + "/usr/share/locale"))
        self.assertTrue(out.startswith("Aufruf: kox"), out)
        with open(os.path.join(root, "usr/share/kox/kox.bash"), encoding="utf-8") as f:
            self.assertIn("_kox_binary='/usr/bin/kox'", f.read())


if __name__ == "__main__":
    testmain.main()

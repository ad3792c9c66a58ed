"""Broken and hostile state files through the real binary: treefiles,
stack files and alias files that no run of kox wrote.  Every case ends with
status 0, a clear message where something was wrong, a run that still finds
what the good lines name, and no state file changed that the run had no
reason to touch."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, World, is_fifo  # noqa: E402

LONG_LINE_MSG = (b"Kox: error: line too long in kox_getline() ( > 1027). The treefile could be "
                 b"corrupt, else fix by increasing KOX_MAXPATH in source code.\n")


class HostileTreefiles(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.good = self.w.mkdirs("home/proj/src")[0]

    def assert_goes_to_good(self, data, expected_err=b""):
        """With the treefile holding `data` (which names self.good on one of
        its lines), `kox src` goes there, the only message is expected_err,
        and the treefile is left exactly as it was."""
        w = self.w
        w.write(w.treefile, data)
        status, out, err = w.run("src")
        self.assertEqual(status, 0)
        self.assertEqual(err, expected_err)
        self.assertEqual(out, b"-> " + self.good.encode() + b"\n")
        self.assertEqual(w.read(w.goscript).splitlines()[-1], b"cd " + self.good.encode())
        self.assertEqual(w.read(w.treefile), data)

    def test_random_bytes_find_nothing_and_change_nothing(self):
        w = self.w
        data = bytes((i * 131 + 7) % 256 for i in range(20000)).replace(b"src", b"sr_")
        w.write(w.treefile, data)
        status, out, err = w.run("src")
        self.assertEqual(status, 0)
        self.assertEqual(out, b"Kox: No directory found matching src\n"
                              b"Kox: Perhaps you need to rescan the disk or path is banned.\n")
        self.assertEqual(w.read(w.treefile), data)
        self.assertEqual(w.read(w.goscript), b"\n")
        # -od over the same bytes: nothing printed, nothing written.
        self.assertEqual(w.run("-od", "src")[:2], (0, b""))

    def test_invalid_utf8_lines_are_paths_like_any_other(self):
        # A directory whose name is not UTF-8 (Latin-1 bytes) is a real Linux
        # name: kox takes the shell there, byte for byte.
        w = self.w
        bad = os.path.join(w.home.encode(), b"caf\xe9", b"src")
        os.makedirs(bad)
        data = BOM + b"/nowhere/\xc3\x28/x\n" + bad + b"\n"
        w.write(w.treefile, data)
        status, out, err = w.run("src")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"-> " + bad + b"\n")
        self.assertEqual(w.read(w.goscript).splitlines()[-1], b"cd '" + bad + b"'")
        self.assertEqual(w.read(w.stackfile), b"0 0\n" + bad + b"\n")
        self.assertEqual(w.read(w.treefile), data)

    def test_utf16_with_unpaired_surrogates(self):
        # Each lone surrogate reads as U+FFFD; the good line still works in
        # both byte orders, and nothing is reported.
        for mark, codec in ((b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
            with self.subTest(codec=codec):
                text = "/no/\ud800where\n/x/\udfff\ud800\n" + self.good + "\n"
                data = mark + text.encode(codec, "surrogatepass")
                self.assert_goes_to_good(data)
                status, out, err = self.w.run("-od", "*where")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, "/no/\ufffdwhere\n".encode())

    def test_overlong_line_is_reported_and_the_rest_is_read(self):
        line = b"/" + b"a" * 1500 + b"/src"
        data = BOM + line + b"\n" + self.good.encode() + b"\n"
        err = LONG_LINE_MSG + (b"Kox: error: file: %s, line: 1, length: %d\n"
                               % (self.w.treefile.encode(), len(line) + 1))
        self.assert_goes_to_good(data, err)

    def test_nul_byte_line_is_reported_and_skipped(self):
        # Read as text, "/home/proj\0/src" would end at the NUL and offer the
        # parent directory for the name "proj".
        w = self.w
        parent = os.path.dirname(self.good)
        data = BOM + parent.encode() + b"\0/src\n" + self.good.encode() + b"\n"
        nul_msg = (b"Kox: error: file: %s, line: 1, holds a NUL byte and is skipped.\n"
                   % w.treefile.encode())
        self.assert_goes_to_good(data, nul_msg)
        status, out, err = w.run("-od", "proj")
        self.assertEqual((status, out, err), (0, b"", nul_msg))

    def test_missing_final_newline(self):
        self.assert_goes_to_good(BOM + b"/elsewhere\n" + self.good.encode())
        self.assert_goes_to_good(self.good.encode())  # one line, no mark, no end

    def test_treefile_that_is_a_directory(self):
        w = self.w
        os.mkdir(w.treefile)
        status, out, err = w.run("src")
        self.assertEqual(status, 1)
        self.assertIn(b"Kox: error: Unable to write file %s: Is a directory\n" % w.treefile.encode(), err)
        self.assertIn(b"Kox: error: Write access to tree-file denied.\n", err)
        self.assertIn(b"Kox: error: Unable to read file %s: Not a regular file.\n"
                      % w.treefile.encode(), err)
        self.assertTrue(os.path.isdir(w.treefile))
        self.assertEqual(w.read(w.goscript), b"\n")
        # With TEMP set the scan falls back there and the same run finds src.
        temp = w.mkdirs("temp")[0]
        status, out, err = w.run("src", env=w.env(TEMP=temp))
        self.assertEqual(status, 1)  # the treefile itself still was not written
        self.assertTrue(out.endswith(b"-> " + self.good.encode() + b"\n"), out)
        # In a private directory of its own there: a fixed name could be
        # anyone's.
        made = [d for d in os.listdir(temp) if d.startswith("kox-")]
        self.assertEqual(len(made), 1, made)
        self.assertTrue(os.path.isfile(os.path.join(temp, made[0], "treedata.kox")))
        self.assertEqual(os.stat(os.path.join(temp, made[0])).st_mode & 0o777, 0o700)

    def test_other_state_files_that_are_directories(self):
        # Read: as if absent.  Written: refused with the reason; the run goes
        # on and ends with status 1.
        w = self.w
        cases = [("stack.kox", ["src"], True), ("stack.kox", ["-od", "="], False),
                 ("alias.kox", ["src"], False), ("alias.kox", ["-l", "x"], True),
                 ("kox.go", ["src"], True), ("kox.go", ["nothing-matches"], True),
                 ("ban.kox", ["-b"], True), ("extra.kox", ["src"], False)]
        for name, args, writes in cases:
            with self.subTest(name=name, args=args):
                for f in os.listdir(w.state):
                    p = w.state_file(f)
                    os.rmdir(p) if os.path.isdir(p) else os.unlink(p)
                w.write_treefile([self.good])
                os.mkdir(w.state_file(name))
                status, out, err = w.run(*args, cwd=self.good)
                self.assertEqual(status, 1 if writes else 0)
                expected = b"Kox: error: Unable to write file %s: Is a directory\n" % \
                    w.state_file(name).encode() if writes else b""
                self.assertEqual(err, expected)
                if args == ["src"]:
                    self.assertEqual(out, b"-> " + self.good.encode() + b"\n")

    def test_named_pipes_never_block_a_run(self):
        """Every state file a FIFO in turn: each run ends (the timeout would
        fail the test), with a message and status 1 where it had to write."""
        w = self.w
        cases = [
            # (file made a FIFO, arguments, the run must write it)
            # A treefile that is not there is scanned, and cannot be written.
            ("treedata.kox", ["-od", "src"], True),
            ("extra.kox", ["src"], False),
            ("ban.kox", ["src"], False),
            ("alias.kox", ["src"], False),
            ("alias.kox", ["-ls"], False),
            ("stack.kox", ["-od", "="], False),
            ("kox.go", ["nothing-matches-this"], True),
            ("extra.kox", ["-e"], True),
            ("ban.kox", ["-b"], True),
            ("alias.kox", ["-l", "name"], True),
        ]
        for name, args, writes in cases:
            with self.subTest(name=name, args=args):
                for f in os.listdir(w.state):
                    os.unlink(w.state_file(f))
                if name != "treedata.kox":
                    w.write_treefile([self.good])
                fifo = w.state_file(name)
                os.mkfifo(fifo)
                status, out, err = w.run(*args, timeout=20)
                self.assertEqual(status, 1 if writes else 0)
                if writes:
                    self.assertIn(b"Kox: error: Unable to write file %s: Not a regular file.\n"
                                  % fifo.encode(), err)
                if args == ["src"]:
                    self.assertEqual((out, err), (b"-> " + self.good.encode() + b"\n", b""))
                # Reading treats the pipe as absent; writing refuses it.
                self.assertTrue(is_fifo(fifo) or name == "treedata.kox")

    def test_treefiles_named_on_the_command_line_that_are_no_files(self):
        w = self.w
        w.write_treefile([self.good])
        fifo = w.path("pipe.kox")
        os.mkfifo(fifo)
        for args in (["-f", fifo, "src"], ["-xf", fifo, "-s"], ["-f", w.root, "src"]):
            with self.subTest(args=args):
                status, out, err = w.run(*args, timeout=20)
                self.assertEqual(status, 0)
                self.assertIn(b"Kox: error: Unable to read file %s: Not a regular file.\n"
                              % args[1].encode(), err)


class HostileStackFiles(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.a, self.b = self.w.mkdirs("home/a", "home/b")

    def stack(self, first_line):
        return first_line + ("\n%s\n%s\n" % (self.a, self.b)).encode()

    def test_numbers_out_of_range_are_reset_and_the_ring_kept(self):
        # Negative, too large and overflowing values all read as 0, and the
        # ring works on: "-" from slot 0 wraps to slot 1 (/b).
        for first in (b"-3 -7", b"7 9", b"99999999999999999999999 123456789012345",
                      b"-2147483649 -99999999999999999999", b"0 2147483647"):
            with self.subTest(first=first):
                w = self.w
                w.write(w.stackfile, self.stack(first))
                status, out, err = w.run("-od", "=")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, ("%s *\n%s\n" % (self.a, self.b)).encode())
                status, out, err = w.run("-")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, ("-> %s\n" % self.b).encode())
                self.assertEqual(w.read(w.stackfile), b"0 1\n" + self.stack(b"")[1:])

    def test_junk_first_line_is_reported(self):
        for data in (b"hello world\n/a\n", b"", b"\xff\xfe\x00\x01 garbage", b"5\n"):
            with self.subTest(data=data):
                w = self.w
                w.write(w.stackfile, data)
                status, out, err = w.run("-od", "=")
                self.assertEqual((status, out), (0, b""))
                self.assertEqual(err, b"Kox: error: Error parsing stack\n")
                self.assertEqual(w.read(w.stackfile), data)  # a listing writes nothing

    def test_overlong_and_nul_stack_lines(self):
        w = self.w
        long_line = b"/" + b"x" * 2000
        w.write(w.stackfile, b"0 0\n" + long_line + b"\n" + self.a.encode() + b"\0junk\n"
                + self.b.encode() + b"\n")
        status, out, err = w.run("-od", "=")
        self.assertEqual(status, 0)
        self.assertIn(LONG_LINE_MSG, err)
        self.assertIn(b"line: 3, holds a NUL byte and is skipped.\n", err)
        self.assertEqual(out, b"/" + b"x" * 1026 + b" *\n" + self.b.encode() + b"\n")


class HostileAliasFiles(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.w.write_treefile([])
        self.d1, self.d2 = self.w.mkdirs("home/one", "home/t\tab")
        self.alias = self.w.state_file("alias.kox")

    def test_tabs_belong_to_names_and_directories(self):
        w = self.w
        w.write(self.alias, ("a\tb %s\ntab %s\nplain\t%s\n" % (self.d1, self.d2, self.d1)).encode())
        self.assertEqual(w.run("a\tb")[:3], (0, ("-> %s\n" % self.d1).encode(), b""))
        self.assertEqual(w.run("tab")[:3], (0, ("-> %s\n" % self.d2).encode(), b""))
        # "plain<TAB>dir" has no space: no alias at all.
        status, out, err = w.run("plain")
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"No directory found matching plain", out)
        status, out, err = w.run("-ls")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.split(b"\n", 1)[1],
                         ("a\tb\t%s\ntab\t%s\n" % (self.d1, self.d2)).encode())

    def test_overlong_names_and_lines(self):
        w = self.w
        name = "n" * 300
        w.write(self.alias, ("%s %s\n" % (name, self.d1)).encode() + b"x" * 3000 + b"\n"
                + ("ok %s\n" % self.d2).encode())
        long_msg = LONG_LINE_MSG + (b"Kox: error: file: %s, line: 2, length: 3001\n"
                                    % self.alias.encode())
        # Only the first 255 characters of a name count.
        self.assertEqual(w.run(name[:255])[:3], (0, ("-> %s\n" % self.d1).encode(), long_msg))
        self.assertEqual(w.run("ok")[:3], (0, ("-> %s\n" % self.d2).encode(), long_msg))
        status, out, err = w.run("-ls")
        self.assertEqual((status, err), (0, long_msg))
        self.assertIn(("%s\t%s\n" % (name[:255], self.d1)).encode(), out)

    def test_utf16_alias_file_is_refused_and_kept(self):
        w = self.w
        data = b"\xff\xfe" + ("one %s\n" % self.d1).encode("utf-16-le")
        w.write(self.alias, data)
        msg = b"Kox: error: Alias file in UTF-16 format is not supported.\n"
        status, out, err = w.run("one")
        self.assertEqual((status, err), (0, msg))
        # Searching past it is no failure; adding to it is.
        status, out, err = w.run("-l", "two", cwd=self.d2)
        self.assertEqual((status, err), (1, msg))
        self.assertEqual(w.read(self.alias), data)


if __name__ == "__main__":
    testmain.main()

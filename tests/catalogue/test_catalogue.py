"""The message catalogue: the committed template holds every message of the
sources, the German catalogue translates all of them faithfully, and the
real binary speaks German when the user asks for it and English otherwise."""

import os
import re
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World  # noqa: E402

SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("KOX_BUILD_DIR", "")
KOX_BIN = os.environ.get("KOX_BIN", "kox")
CATALOGUE = os.path.join(SOURCE, "catalogue")
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r", "a": "\a"}


def unquote(s):
    return re.sub(r'\\(.)', lambda m: ESCAPES[m.group(1)], s)


def read_po(path):
    """{msgid: (msgstr, flags)} of the live entries (no header, no obsolete
    ones)."""
    entries = {}
    msgid = msgstr = None
    flags = set()
    field = None

    def finish():
        if msgid:  # the header has the empty msgid
            entries[msgid] = (msgstr, frozenset(flags))

    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#,"):
                flags.update(x.strip() for x in line[2:].split(","))
            elif line.startswith("msgid "):
                msgid, field = unquote(line[7:-1]), "id"
            elif line.startswith("msgstr "):
                msgstr, field = unquote(line[8:-1]), "str"
            elif line.startswith('"') and field == "id":
                msgid += unquote(line[1:-1])
            elif line.startswith('"') and field == "str":
                msgstr += unquote(line[1:-1])
            elif not line.strip() and field == "str":
                finish()
                msgid = msgstr = field = None
                flags = set()
    if field == "str":
        finish()
    return entries


def fresh_template():
    """The template as the sources stand now, made by the same script as the
    build target."""
    out = os.path.join(tempfile.mkdtemp(prefix="kox-pot-"), "kox.pot")
    subprocess.run(["sh", os.path.join(CATALOGUE, "make-pot.sh"), SOURCE, out], check=True)
    entries = read_po(out)
    os.remove(out)
    os.rmdir(os.path.dirname(out))
    return entries


FORMAT = re.compile(r"%(?:\d+\$)?[-+ #0']*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp%]")


OPTION_COLUMN = re.compile(r"^  [-+=][^\s,]*(?:,\s+--\S+)?(?: [A-Z]+)?\s+")


def conversions(text):
    """The printf conversions in order, argument numbers dropped."""
    return [re.sub(r"^%\d+\$", "%", c) for c in FORMAT.findall(text)]


def edges(text):
    """Leading and trailing white space, line breaks included."""
    return re.match(r"^\s*", text).group(0), re.search(r"\s*$", text).group(0)


class Template(unittest.TestCase):
    def test_template_holds_every_message_of_the_sources(self):
        committed = read_po(os.path.join(CATALOGUE, "kox.pot"))
        missing = sorted(set(fresh_template()) - set(committed))
        self.assertEqual(missing, [], "messages in the sources but not in catalogue/kox.pot; "
                         "run: cmake --build BUILD --target pot")


class German(unittest.TestCase):
    po = os.path.join(CATALOGUE, "de.po")

    def test_every_message_is_translated_faithfully(self):
        de = read_po(self.po)
        untranslated = []
        for msgid in fresh_template():
            msgstr, flags = de.get(msgid, ("", frozenset()))
            if not msgstr or "fuzzy" in flags:
                untranslated.append(msgid)
                continue
            with self.subTest(msgid=msgid):
                self.assertEqual(conversions(msgstr), conversions(msgid))
                self.assertEqual(edges(msgstr), edges(msgid))
                # The options of the usage text are what the user types.
                column = OPTION_COLUMN.match(msgid)
                if column:
                    self.assertTrue(msgstr.startswith(column.group(0)), msgstr)
        self.assertEqual(untranslated, [], "messages without a German translation")
        self.assertEqual(de["Kox: error: "][0], "Kox: Fehler: ")

    def test_msgfmt_check_is_clean(self):
        r = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", self.po],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        self.assertEqual(r.stdout.decode(), "")


@unittest.skipUnless(BUILD, "KOX_BUILD_DIR is not set")
class Language(unittest.TestCase):
    """The real binary with the catalogue the build compiled from de.po."""

    def setUp(self):
        self.locale = os.path.join(BUILD, "locale")
        mo = os.path.join(self.locale, "de", "LC_MESSAGES", "kox.mo")
        self.assertTrue(os.path.isfile(mo), mo + " was not built")
        self.de = {k: v for k, (v, _) in read_po(os.path.join(CATALOGUE, "de.po")).items()}
        self.w = World("lang", locale=None)
        self.state = self.w.state

    def tearDown(self):
        self.w.close()

    def run_kox(self, *args, **env):
        # HOME alone names the state directory: a run without it has none.
        base = {"HOME": self.state, "KOXHOME": None, "TERM": None, "KOXLOCALEDIR": self.locale}
        base.update(env)
        return subprocess.run([KOX_BIN, "-GN", *args], env=self.w.env(**base),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def texts(self, **env):
        """Usage text, a search that finds nothing, and the start-up error."""
        with open(os.path.join(self.state, "treedata.kox"), "wb") as f:
            f.write(b"\xef\xbb\xbf" + self.state.encode() + b"\n")
        usage = self.run_kox("-h", **env)
        nomatch = self.run_kox("no-such-directory", **env)
        startup = self.run_kox("x", HOME=None, **env)
        self.assertEqual(usage.returncode, 0)
        self.assertEqual(startup.returncode, 1)
        return usage.stdout.decode(), nomatch.stdout.decode(), startup.stderr.decode()

    def test_german_when_asked_for(self):
        usage_id = "Usage: kox [options] [directory]\n\n"
        nomatch_id = "No directory found matching %s\n"
        error_id = "Environment variable HOME or KOXHOME is not set.\n"
        for env in ({"LANGUAGE": "de"}, {"LANGUAGE": "de", "LANG": "de_DE.UTF-8"},
                    {"LANGUAGE": "de", "LC_ALL": "C.UTF-8"}):
            with self.subTest(env=env):
                usage, nomatch, startup = self.texts(**env)
                self.assertTrue(usage.startswith(self.de[usage_id]), usage)
                self.assertIn(self.de["  -a                      Add current path to treefile\n"],
                              usage)
                self.assertEqual(nomatch.splitlines()[0],
                                 "Kox: " + self.de[nomatch_id].rstrip("\n") % "no-such-directory")
                self.assertEqual(startup, self.de["Kox: error: "] + self.de[error_id])
                self.assertIn("Kox: Fehler: ", startup)

    def test_english_in_the_c_locale(self):
        for env in ({}, {"LC_ALL": "C"}, {"LANGUAGE": "de", "LC_ALL": "C"}):
            with self.subTest(env=env):
                usage, nomatch, startup = self.texts(**env)
                self.assertTrue(usage.startswith("Usage: kox [options] [directory]\n\n"), usage)
                self.assertEqual(nomatch.splitlines()[0],
                                 "Kox: No directory found matching no-such-directory")
                self.assertEqual(startup,
                                 "Kox: error: Environment variable HOME or KOXHOME is not set.\n")


if __name__ == "__main__":
    testmain.main()

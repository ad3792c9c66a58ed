"""The message language, and the codeset that -V names, follow the user's
environment while the program's own character handling stays "C"."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402
import locales  # noqa: E402

PO = r'''msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "Usage: kox [options] [directory]\n\n"
msgstr "Aufruf: kox [Optionen] [Verzeichnis]\n\n"

msgid "Environment variable HOME or KOXHOME is not set.\n"
msgstr "Umgebungsvariable HOME oder KOXHOME ist nicht gesetzt.\n"

msgid "Kox: error: "
msgstr "Kox: Fehler: "

msgid "No directory found matching %s\n"
msgstr "Kein Verzeichnis gefunden für %s\n"

msgid "-> %s\n"
msgstr "=> %s\n"
'''


@unittest.skipIf(shutil.which("msgfmt") is None, "msgfmt is not installed")
class MessageLanguage(KoxCase):
    def setUp(self):
        super().setUp()
        self.locale = self.w.path("locale")
        os.makedirs(os.path.join(self.locale, "de", "LC_MESSAGES"))
        po = self.w.path("de.po")
        with open(po, "w", encoding="utf-8") as f:
            f.write(PO)
        subprocess.run(["msgfmt", "-o", os.path.join(self.locale, "de", "LC_MESSAGES",
                                                     "kox.mo"), po], check=True)

    def usage_first_line(self, **env):
        r = self.w.run("-h", KOXLOCALEDIR=self.locale, **env)
        return self.out(r).splitlines()[0]

    def test_language_from_the_environment(self):
        german = "Aufruf: kox [Optionen] [Verzeichnis]"
        english = "Usage: kox [options] [directory]"
        cases = [
            ({"LANGUAGE": "de"}, german),
            ({"LANGUAGE": "de", "LANG": "C.UTF-8"}, german),
            ({"LANG": "de_DE.UTF-8"}, german),          # even when not installed
            ({"LC_MESSAGES": "de_DE.UTF-8", "LANG": "C"}, german),
            ({"LANGUAGE": "fr:de"}, german),
            ({}, english),
            ({"LANGUAGE": "de", "LC_ALL": "C"}, english),  # an explicit C wins
            ({"LANG": "POSIX", "LANGUAGE": "de"}, english),
            ({"LANGUAGE": "fr"}, english),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                self.assertEqual(self.usage_first_line(**env), expected)

    def test_translations_reach_the_terminal_as_utf8(self):
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        r = self.w.run("nothing", KOXLOCALEDIR=self.locale, LANGUAGE="de")
        self.assertIn("Kox: Kein Verzeichnis gefunden für nothing\n", self.out(r))
        r = self.w.run("proj", KOXLOCALEDIR=self.locale, LANGUAGE="de", HOME=None,
                       KOXHOME=None)
        self.assertEqual(self.err(r),
                         "Kox: Fehler: Umgebungsvariable HOME oder KOXHOME ist nicht gesetzt.\n")
        self.assertEqual(r.returncode, 1)

    def test_relative_catalogue_directory_outlives_the_change_of_directory(self):
        # "-> %s" is looked up after the run has changed into the destination.
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        for localedir in ("locale", "./locale/"):
            with self.subTest(localedir=localedir):
                r = self.w.run("proj", cwd=self.w.root, KOXLOCALEDIR=localedir, LANGUAGE="de")
                self.assertEqual(self.out(r), "=> %s\n" % proj)
                self.assertEqual(self.w.read(self.w.goscript), "cd %s\n" % proj)
        r = self.w.run("-V", cwd=self.w.root, KOXLOCALEDIR="locale")
        self.assertIn("LOCALEDIR=%s\n" % self.locale, self.out(r))


class CodePage(KoxCase):
    def test_version_names_the_codeset_of_the_users_locale(self):
        locpath = self.w.path("locales")
        os.makedirs(locpath)
        latin1 = "de_DE.ISO-8859-1"
        subprocess.run(["localedef", "--no-archive", "-i", "de_DE", "-f", "ISO-8859-1",
                        os.path.join(locpath, latin1)], capture_output=True)
        # localedef may warn and still have made it: the locale itself decides.
        self.assertEqual(locales.charmap(locpath, latin1), "ISO-8859-1")
        cases = [
            ({"LC_ALL": "C.UTF-8"}, 65001),
            ({"LANG": "C.UTF-8"}, 65001),
            ({"LC_ALL": latin1}, 28591),
            ({"LC_CTYPE": latin1, "LANG": "C.UTF-8"}, 28591),
            ({"LC_ALL": "C", "LC_CTYPE": latin1}, 20127),  # LC_ALL wins
            ({}, 20127),
        ]
        for env, number in cases:
            with self.subTest(env=env):
                r = self.w.run("-V", LOCPATH=locpath, **env)
                self.assertIn("Current locale uses CP%d encoding.\n" % number, self.out(r))


if __name__ == "__main__":
    testmain.main()

"""Directory names that attack what shows or runs them, for every script
that needs them: the shells' words and quoting (SHELL_NAMES), completion
(COMPLETION_CASES) and the terminal (TERMINAL_NAMES)."""
import os
import sys


# Names a shell would take for commands, expansions or other words.
RLO, RLM, LRI = "\u202e".encode(), "\u200f".encode(), "\u2066".encode()
SHELL_NAMES = [
    # Command substitution, lists, pipes, redirections.
    b"$(touch PWNED)", b"`touch PWNED`", b"x;touch PWNED", b"x;id", b"x&&touch PWNED",
    b"x|touch PWNED", b"x>PWNED", b"<x>", b"(x)",
    # Quotes and backslashes, alone and mixed.
    b"a b", b"it's", b"'", b"''", b'q"q', b"x';touch PWNED;'", b"\\", b"a\\", b"x\\ny",
    b"\\'", b"'\\\\'",
    # Expansions: parameters, braces, tilde, globs, history, zsh's = and
    # fish's %.
    b"${HOME}", b"$PWD", b"{a,b}", b"~", b"~root", b"a~b", b"*", b"a*", b"?", b"[ab]",
    b"^x", b"#c", b"a#b", b"!x", b"a!!b", b"=ls", b"a=b", b"%self", b"%",
    # Leading dashes, blanks.
    b"-", b"--", b"-rf", b" lead", b"trail ",
    # Control bytes; line feeds and carriage returns cannot be treefile lines.
    b"tab\there", b"cr\rx", b"\x01\x7f", b"nl\nhere", b"x\ntouch PWNED", b"nl\n",
    # Not UTF-8, UTF-8, and bidirectional controls that reorder what is shown.
    b"bad\xff\xfeutf8", b"caf\xc3\xa9", RLO + b"evil", b"a" + RLM + b"b", LRI + b"x",
    # Lead bytes of Big5, GBK, GB18030 and Shift_JIS before the bytes that a
    # backslash once protected: the locale took lead and backslash as one
    # character and the special byte ran free.
    b"\xa5\\", b"\xa5;touch PWNED", b"\xa5;id", b"\xa5`touch PWNED\xa5`",
    b"\x81`", b"\x81`touch PWNED\x81`", b"\x81\\", b"\x81;touch PWNED", b"\x95\\",
    b"\x95;touch PWNED", b"\x95$(touch PWNED\x95)", b"\xa5'", b"\xa5'\\;id",
    b"\xa5\xa5\\\\", b"\x810\x81", b"\xe0\\>PWNED",
    # The longest name Linux allows, plain and hostile.
    b"n" * 255, b"\xa5;" * 127 + b"x",
]


def storable(name):
    # A treefile line cannot hold a line feed, and its readers drop carriage
    # returns.
    return b"\n" not in name and b"\r" not in name


# (name, the keys typed after "kox "): each prefix names one directory only.
COMPLETION_CASES = [
    (b"cmpl1c`touch PWNED`", b"cmpl1\t"),
    (b"cmpl2$(touch PWNED)", b"cmpl2\t"),
    (b"cmpl3;touch PWNED", b"cmpl3\t"),
    (b"cmpl4'x", b"cmpl4\t"),
    (b"cmpl5 a\\b'c\"d", b"cmpl5\t"),
    (b"cmpl6\xa5;touch PWNED", b"cmpl6\t"),
    (b"cmpl7\xa5`touch PWNED\xa5`", b"cmpl7\t"),
    (b"cmplD\xa5`id\xa5`", b"cmplD\t"),
    (b"cmplE\xa5|id", b"cmplE\t"),
    (b"cmplF\x95{a,b}\x95|id", b"cmplF\t"),
    (b"cmpl8\xa5\\", b"cmpl8\t"),
    (b"cmpl9\x81`touch PWNED\x81`", b"cmpl9\t"),
    (b"cmplG\x81`id\x81`", b"cmplG\t"),
    (b"cmplA\x95;touch PWNED", b"cmplA\t"),
    (b"cmplB\xa5'\\;touch PWNED", b"cmplB\t"),
    (b"CMPLC{a,b}*", b"cmplc\t"),  # kox ignores case: the name's case wins
    # Two names share "cmplm": the first TAB leaves an open quote, the
    # next one completes inside it.
    (b"cmplm;touch PWNED", b"cmplm\t;\t"),
    (b"cmplm`touch PWNED`", b"cmplm\t`\t"),
    # Typed with a quote of the user's own.
    (b"cmplq$(touch PWNED)", b"'cmplq\t"),
    (b"cmplr$(touch PWNED)", b'"cmplr\t'),
    # A path ("@" stands for the directory holding the names) completes
    # from the file system, to the directory and its slash.
    (b"cmpls\xa5;touch PWNED", b"@/cmpls\t"),
    (b"cmplt\xa5`id\xa5`'", b"@/cmplt\t"),
]

# Names a terminal would obey: name suffix -> what it carries.
TERMINAL_NAMES = {
    b"osc\x1b]0;pwned\x07": "ESC and BEL (an OSC title command)",
    b"csi\x9b31m": "a raw C1 byte (CSI on an 8-bit terminal)",
    b"osc8\x9d0;x\x9c": "raw C1 OSC and ST",
    b"utfc1\xc2\x9b31m": "a C1 control in UTF-8",
    b"rlo\xe2\x80\xaegnp.exe": "RIGHT-TO-LEFT OVERRIDE",
    b"lre\xe2\x80\xaax\xe2\x80\xac": "embedding and its POP",
    b"iso\xe2\x81\xa6x\xe2\x81\xa9": "an isolate and its POP",
    b"fsi\xe2\x81\xa8x": "FIRST STRONG ISOLATE",
    b"del\x7fx": "DEL",
    b"bs\x08\x08x": "backspaces",
}
KEPT = b"lat\xe9n"  # a Latin-1 letter: a real name, shown as it is


def injected(root):
    """A failure line for each PWNED file below root: a command hidden in a
    name ran."""
    return [f"injected command ran: {os.path.join(d, f)}"
            for d, _dirs, files in os.walk(root) for f in files if f.startswith("PWNED")]


def report(failures, summary):
    """Prints the failures and ends with status 1, or prints the summary."""
    for f in failures:
        print(f)
    if failures:
        sys.exit(1)
    print(summary)

"""Real locales for the tests, double-byte ones among them.

make() compiles them with localedef into a private directory; point LOCPATH
at it (env()).  C.UTF-8 comes with the C library and is not compiled.  Each
locale is checked with `locale charmap`: localedef may end with status 1
over warnings and still have made it, or make nothing at all.
"""
import concurrent.futures
import os
import subprocess

# name: (source, charmap), and a character of the charset that takes two
# bytes, so that a shell can show that it reads the bytes as one.
LOCALES = {
    "C.UTF-8": (None, "UTF-8", b"\xc3\xa9"),
    "zh_TW.BIG5": ("zh_TW", "BIG5", b"\xa4\x40"),
    "zh_CN.GB18030": ("zh_CN", "GB18030", b"\xb0\xa1"),
    "zh_CN.GBK": ("zh_CN", "GBK", b"\xb0\xa1"),
    "ja_JP.SJIS": ("ja_JP", "SHIFT_JIS", b"\x82\xa0"),
}


def env(locpath, name, base=None):
    """An environment running in locale `name` and in nothing else."""
    e = dict(os.environ if base is None else base)
    for k in list(e):
        if k.startswith("LC_") or k == "LANG" or k == "LANGUAGE":
            del e[k]
    e["LOCPATH"] = locpath
    e["LC_ALL"] = name
    return e


def charmap(locpath, name):
    r = subprocess.run(["locale", "charmap"], env=env(locpath, name), capture_output=True)
    return r.stdout.decode().strip()


def make(locpath, names=tuple(LOCALES)):
    """Compiles the locales `names` into `locpath`; raises when one of them
    cannot be had, so that no test passes for want of its locale."""
    os.makedirs(locpath, exist_ok=True)

    def build(name):
        source, cmap, _ = LOCALES[name]
        if source is not None:
            subprocess.run(["localedef", "--no-archive", "-i", source, "-f", cmap,
                            os.path.join(locpath, name)], capture_output=True)
        got = charmap(locpath, name)
        if got != cmap:
            raise RuntimeError(f"locale {name}: charmap {got!r}, wanted {cmap} "
                               "(are the locales and localedef installed?)")

    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        list(pool.map(build, names))

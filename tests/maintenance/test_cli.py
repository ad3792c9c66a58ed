"""Treefile maintenance through the real binary: the add options, -m/-M,
-r and -rmtree with its question, links, and rewrites that cannot finish."""
import os
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import World, state_names  # noqa: E402

KOX = os.environ["KOX_BIN"]
MARK = b"\xef\xbb\xbf"
failures = []


def expect(label, cond, detail=""):
    if not cond:
        failures.append(f"{label}: {detail}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    # The state directory is left for kox to make.
    with World("cli", locale=None, make_state=False) as w:
        tmp, home, state = w.root, w.home, w.state
        os.makedirs(os.path.join(home, "proj", "src"))
        env = w.env(inherit=True, **dict.fromkeys(("KOXSCAN", "KOXBAN", "KOXFILTER", "KOXEXCLUDE",
                                                    "KOXSTACKFILE")))
        main_tf = os.path.join(state, "treedata.kox")
        extra_tf = os.path.join(state, "extra.kox")
        ban = os.path.join(state, "ban.kox")
        src = os.path.join(home, "proj", "src")

        def kox(*args, cwd=home, stdin=b""):
            return subprocess.run([KOX, *args], cwd=cwd, env=env, input=stdin, capture_output=True)

        # The add options append to their own files, parents only with the
        # doubled letter, and never a mark.
        kox("-a", cwd=src)
        kox("-aa", cwd=src)
        kox("-e", cwd=src)
        kox("-ee", cwd=src)
        r = kox("-b", cwd=src)
        parents = b"".join(p.encode() + b"\n" for p in (src, os.path.dirname(src), home, tmp, os.path.dirname(tmp))
                           if p != "/")
        expect("-a then -aa", read(main_tf) == src.encode() + b"\n" + parents, read(main_tf))
        expect("-e then -ee", read(extra_tf) == src.encode() + b"\n" + parents, read(extra_tf))
        expect("-b", read(ban) == src.encode() + b"\n", read(ban))
        expect("-b message", r.stdout == f"Kox: {src} added to file {ban}\n".encode(), r.stdout)
        expect("an action goes nowhere", read(os.path.join(state, "kox.go")) == b"\n")
        os.remove(ban)

        # -m makes one directory and adds it to the main treefile, -M to the extra one.
        open(main_tf, "wb").close()
        open(extra_tf, "wb").close()
        kox("-m", "made", cwd=src)
        kox("-M", os.path.join(src, "made2"))
        made, made2 = os.path.join(src, "made"), os.path.join(src, "made2")
        expect("-m", os.path.isdir(made) and read(main_tf) == made.encode() + b"\n", read(main_tf))
        expect("-M", os.path.isdir(made2) and read(extra_tf) == made2.encode() + b"\n", read(extra_tf))

        # A last line typed without its line feed is not joined to the next
        # path, and a UTF-16 file gets its new lines in UTF-16.
        for args, tf, mark, codec in ((["-a"], main_tf, b"", "utf-8"),
                                      (["-A", src], main_tf, b"", "utf-8"),
                                      (["-E", src], extra_tf, b"", "utf-8"),
                                      (["-e"], extra_tf, b"\xff\xfe", "utf-16-le"),
                                      (["-A", src], main_tf, b"\xfe\xff", "utf-16-be")):
            with open(tf, "wb") as f:
                f.write(mark + "/typed/by/hand".encode(codec))
            kox(*args, cwd=src)
            expect(f"{args[0]} {codec} after an unterminated line",
                   read(tf).startswith(mark + ("/typed/by/hand\n" + src + "\n").encode(codec)), read(tf))

        # -r removes an empty directory and its entries, the same bytes only:
        # the name in capitals is another directory.
        with open(main_tf, "wb") as f:
            f.write(b"".join(x.encode() + b"\n" for x in (src, made, made.upper(), made + "/x", made + "2")))
        r = kox("-r", made)
        expect("-r", not os.path.exists(made), r.stderr)
        expect("-r message", r.stdout == f"Kox: Removed directory {made}\n".encode(), r.stdout)
        expect("-r treefile", read(main_tf) == MARK + b"".join(x.encode() + b"\n" for x in (src, made.upper(), made + "2")),
               read(main_tf))

        # -rmtree asks; n, end of input and closed input keep the tree.
        tree = os.path.join(home, "tree")
        os.makedirs(os.path.join(tree, "a", "b"))
        open(os.path.join(tree, "a", "file"), "w").close()
        with open(main_tf, "wb") as f:
            f.write(tree.encode() + b"\n" + tree.encode() + b"/a\n" + src.encode() + b"\n")
        before = read(main_tf)
        question = f"Kox: Recursively remove {tree}? Are you sure? y/n :".encode()
        for answer in (b"n\n", b"N\n", b"", b"x\n\n"):
            r = kox("-rmtree", tree, stdin=answer)
            expect(f"-rmtree answered {answer!r}", os.path.isdir(tree) and read(main_tf) == before, r.stdout)
            expect(f"-rmtree asked {answer!r}", r.stdout.startswith(question), r.stdout)
        r = subprocess.run([KOX, "-rmtree", tree], cwd=home, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        expect("-rmtree with no input", os.path.isdir(tree), r.stdout)
        r = kox("-rmtree", tree, stdin=b"\nyes\n")
        expect("-rmtree yes", not os.path.exists(tree), r.stdout + r.stderr)
        expect("-rmtree asks again on an empty line", r.stdout.count(question) == 2, r.stdout)
        expect("-rmtree treefile", read(main_tf) == MARK + src.encode() + b"\n", read(main_tf))

        # -y before -rmtree asks nothing.
        os.makedirs(os.path.join(tree, "c"))
        r = kox("-y", "-rmtree", tree)
        expect("-y -rmtree", not os.path.exists(tree) and question not in r.stdout, r.stdout)

        # -r on a link to a directory removes the link only; a link to a file stays.
        target = os.path.join(home, "target")
        os.makedirs(os.path.join(target, "inner"))
        link = os.path.join(home, "link")
        os.symlink(target, link)
        with open(main_tf, "wb") as f:
            f.write(link.encode() + b"\n" + link.encode() + b"/inner\n" + target.encode() + b"\n")
        r = kox("-rmtree", link)
        expect("-r link", not os.path.lexists(link) and os.path.isdir(os.path.join(target, "inner")), r.stderr)
        expect("-r link message", r.stdout == f"Kox: Removed symbolic link {link}\n".encode(), r.stdout)
        expect("-r link treefile", read(main_tf) == MARK + target.encode() + b"\n", read(main_tf))
        filelink = os.path.join(home, "filelink")
        os.symlink(os.path.join(target, "nofile"), filelink)
        open(os.path.join(target, "nofile"), "w").close()
        r = kox("-r", filelink)
        expect("-r link to file", os.path.lexists(filelink) and
               r.stdout == f"Kox: {filelink} is a symbolic link to a file.\n".encode(), r.stdout)

        # A rewrite that cannot finish (files may not grow past 4 KiB, as on a
        # full disk) leaves the old treefile byte for byte: the removal of -r
        # and the rescan of -S alike.
        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        gone = os.path.join(home, "gone")
        os.makedirs(gone)
        for i in range(300):  # a rescan longer than the limit
            os.makedirs(os.path.join(home, "many", "d%03d" % i))
        with open(main_tf, "wb") as f:
            f.write(MARK + gone.encode() + b"\n" +
                    b"".join(b"/kept/path/%05d\n" % i for i in range(2000)))
        before = read(main_tf)
        for args in (["-r", gone], ["-S", home]):
            r = subprocess.run([KOX, *args], cwd=home, env=env, capture_output=True,
                               stdin=subprocess.DEVNULL, preexec_fn=small_files)
            expect(f"{args[0]} that cannot be written keeps the treefile", read(main_tf) == before,
                   r.stdout + r.stderr)
            expect(f"{args[0]} that cannot be written says so", b"File too large" in r.stderr, r.stderr)
            temps = [n for n in state_names(state) if n.startswith(".treedata.kox")]
            expect(f"{args[0]} leaves no temporary", temps == [], temps)
        expect("-r removed the directory all the same", not os.path.exists(gone))

    for f in failures:
        print(f)
    if failures:
        sys.exit(1)
    print("ok")


main()

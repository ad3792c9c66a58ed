"""The LICENSE file holds exactly the licence that kox -L prints (after its
version line)."""
import os
import subprocess
import sys
import tempfile

KOX = os.environ["KOX_BIN"]
SOURCE = os.environ["KOX_SOURCE_DIR"]

with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
    file_text = f.read()
with tempfile.TemporaryDirectory() as home:
    r = subprocess.run([KOX, "-GN", "-L"], capture_output=True,
                       env={"PATH": "/usr/bin:/bin", "HOME": home, "LANGUAGE": "C", "LC_ALL": "C"})
printed = r.stdout.split(b"\n", 1)[1] if b"\n" in r.stdout else b""
if r.returncode != 0 or printed != file_text:
    print("kox -L (status %d) and LICENSE differ:\n%r\n%r" % (r.returncode, printed, file_text))
    sys.exit(1)
print("LICENSE is the text of kox -L")

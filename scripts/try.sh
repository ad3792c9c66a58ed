# Try kox from this clone.  Source it from bash or zsh in the clone's top
# folder, so that it can change the directory of your shell:
#     . scripts/try.sh NAME
# It installs the Debian packages that are missing, builds kox into build/,
# defines the kox shell function for this shell and runs kox NAME.
if [ ! -x scripts/install-deps ]; then
    echo "scripts/try.sh: source it from the top folder of the kox clone" >&2
    return 1 2>/dev/null || exit 1
fi
if ./scripts/install-deps && make -s build >/dev/null; then
    if [ -n "${ZSH_VERSION-}" ]; then
        . ./shell/kox.zsh
    else
        . ./shell/kox.bash
    fi
    _kox_binary=$PWD/build/kox
    kox "$@"
else
    echo "scripts/try.sh: the build failed" >&2
    false
fi

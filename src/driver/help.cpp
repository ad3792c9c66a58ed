// Usage, version and licence texts.  Each line is its own catalogue message
// so that a translation replaces the texts message by message.
#include "driver/driver.h"

#include <array>
#include <cstdio>

#include "platform/platform.h"

namespace {

// Writes three fixed texts to stdout: the option summary, the version report and the licence. The
// summary comes from a constant table, printed top to bottom, while the other two share a first
// line that combines the version macro with the constant below. The English strings double as
// lookup keys, and translation happens at the moment of printing, so the message catalogue has to
// be set up before a call for a translation to appear. The functions keep no state between them
// and can run in any order.
constexpr const char* KOX_RELEASE_DATE = "2026-12-20";

// clang-format off
constexpr const char* usageLines[] = {
    N_("Usage: kox [options] [directory]\n\n"),
    N_("directory:  Name of directory to change to.\n"),
    N_("            Wildcards *, ? and [SET] are supported.\n\n"),
    N_("options:\n"),
    N_("  -a                      Add current path to treefile\n"),
    N_("  -aa                     Add current and all parent paths to treefile\n"),
    N_("  -A PATH                 Add tree from PATH\n"),
    N_("  -b                      Ban current path\n"),
    N_("  -c,  --direct-cd        direct CD mode\n"),
    N_("  -d DRIVE                set DRIVE for stack & go files (DOS)\n"),
    N_("  -e                      add current path to Extra treefile\n"),
    N_("  -ee                     add current and all parent paths to Extra treefile\n"),
    N_("  -E PATH                 add tree from PATH to Extra treefile\n"),
    N_("  -f FILE                 use extra treeFile\n"),
    N_("  +f FILE                 add extra treeFile\n"),
    N_("  -g                      Graphics\n"),
    N_("  -gd                     Graphics, dump tree\n"),
    N_("  -G PATH                 set PATH Go-script\n"),
    N_("  -GN, --no-go-script     No Go-script\n"),
    N_("  -h,  --help             show this Help\n"),
    N_("  -i,  --ignore-case      Ignore case (default)\n"),
    N_("  +i,  --no-ignore-case   regard case\n"),
    N_("  -I,  --ignore-diacritics     Ignore diacritics\n"),
    N_("  +I,  --no-ignore-diacritics  regard diacritics (default)\n"),
    N_("  -j,  --just-go          Just go mode\n"),
    N_("  -k,  --keep-paths       Keep paths\n"),
    N_("  -K,  --color            colors\n"),
    N_("  -l ALIAS                aLias current directory\n"),
    N_("  -ls                     List the aliases\n"),
    N_("  -L,  --license          show software License\n"),
    N_("  -m DIR                  Make DIR, add to treefile\n"),
    N_("  -M DIR                  Make DIR, add to extra treefile\n"),
    N_("  -n PATH                 use relative treefile in PATH\n"),
    N_("  +n PATH                 add relative treefile in PATH\n"),
    N_("  -N,  --numbers          use Numbers\n"),
    N_("  -o                      use stdOut\n"),
    N_("  -od, --to-stdout        dump matches\n"),
    N_("  -q,  --quiet            Quieter operation\n"),
    N_("       --refresh          rescan the KOXSCAN roots in the background\n"),
    N_("  -r DIR                  Remove DIR\n"),
    N_("  -rmtree DIR             Remove DIR recursive\n"),
    N_("  -s                      Scan disk from $HOME\n"),
    N_("  -S PATH                 Scan disk from PATH\n"),
    N_("  +S PATH                 Scan disk from PATH, create relative treefile\n"),
    N_("  -t                      don't strip /tmp_mnt from paths\n"),
    N_("  -T,  --ascii-tree       draw tree with ASCII characters\n"),
    N_("  -Ta, --alt-tree-nav     Alternative tree navigation\n"),
    N_("  -TC, --center-tree      Centered tree view\n"),
    N_("  -Tc, --compact-tree     Compact tree\n"),
    N_("  -Td, --cjk-width        support legacy CJK fonts\n"),
    N_("  -u USER                 use USER's treefile\n"),
    N_("  +u USER                 add USER's treefile\n"),
    N_("  -v,  --verbose          Verbose operation\n"),
    N_("  -V,  --version          show Version info\n"),
    N_("  -w,  --wild-match-only  Wild matching only\n"),
    N_("  -x PATH                 eXclude PATH during disk scan\n"),
    N_("  -xf FILE                eXclude paths from FILE\n"),
    N_("  -y,  --assume-yes       assume Yes on all queries\n"),
    N_("  -z NUMBER               set max stack siZe\n"),
    N_("  -[NUMBER]               push dir (NUMBER times)\n"),
    N_("  +[NUMBER]               pop dir (NUMBER times)\n"),
    N_("  =                       show stack\n"),
};
// clang-format on
static_assert(sizeof usageLines / sizeof usageLines[0] == 62);

// Where releases are published; the heading is printed only when there is
// at least one address.
constexpr std::array<const char*, 0> downloadAddresses{};

// The translated string is itself the printf format, so a translation must keep both %s
// conversions; the first takes the version, the second the release date.
void printFirstVersionLine() { printf(_("kox %s (%s) - Quovadir\n"), KOX_VERSION, KOX_RELEASE_DATE); }

}  // namespace

void printUsage() {
    // The table is built at compile time, when no catalogue is open, so N_ only marks its strings
    // and the lookup by _() waits until here. fputs adds no newline and interprets no percent
    // signs: each entry must carry its own line ends, and one ending in two newlines, such as the
    // first, leaves a blank line after it. The static_assert after the table ties it to a fixed
    // count, so adding or removing an entry means changing that number too.
    for (const char* line : usageLines) fputs(_(line), stdout);
}

// localeDir goes straight to a %s conversion and so must be a non-null, terminated string.
void printVersion(const char* localeDir) {
    printFirstVersionLine();
    fputs(_("Chdir for Dos and Unix.\n\n"), stdout);
    printf(_("Linux version (%s).\n"), KOX_CXX_COMPILER);
    fputs(_("This version is for Linux.\n"), stdout);
    // No newline here: the label and the ncursesw version from the next call form one line.
    fputs(_("Interface: "), stdout);
    printf(_("ncursesw %s\n"), KOX_CURSES_VERSION);
    // Bypasses the catalogue, so this line reads the same in every language.
    fputs("ASCII_TREE=0\n", stdout);
    fputs(_("Native language support included.\n"), stdout);
    printf(_("LOCALEDIR=%s\n"), localeDir);
    // The number is appended directly to the letters: a code page of 65001 prints as CP65001.
    printf(_("Current locale uses CP%u encoding.\n"), getAnsiCodePage());
    fputs(_("With Unicode support.\n"), stdout);
    fputs(_("  Euro symbol: "), stdout);
    // Pushes the label out of stdout's buffer before kox_printf runs, so the label comes first
    // even if kox_printf does not write through that buffer. The Chinese sample below needs the
    // same step.
    fflush(stdout);
    kox_printf("%s\n", "\u20ac");
    fputs(_("  Chinese characters: "), stdout);
    fflush(stdout);
    kox_printf("%s\n", "\u4e2d\u6587");
    fputs(_("With Unicode normalization.\n"), stdout);
    fputs("\n", stdout);
    // The array's size is part of its type, so adding an address means raising that size as well.
    // At size 0 the report ends with the blank line above.
    if (!downloadAddresses.empty()) {
        fputs(_("Download the latest executables and sources from:\n"), stdout);
        // Addresses are data rather than messages: they are not translated, and passing them as an
        // argument keeps a percent sign in one from being read as a conversion.
        for (const char* address : downloadAddresses) printf("%s\n", address);
    }
}

void printLicense() {
    printFirstVersionLine();
    fputs(_("Copyright (C) 2026 the kox developers\n"), stdout);
    fputs(_("\n"
            "Permission is hereby granted, free of charge, to any person obtaining a\n"
            "copy of this software, to deal in the software without restriction,\n"
            "including the rights to use, copy, modify, merge, publish, distribute,\n"
            "sublicense and/or sell copies of it, provided that the above copyright\n"
            "notice and this permission notice are included in all copies or\n"
            "substantial portions of the software.\n"
            "\n"
            "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS\n"
            "OR IMPLIED.  IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE\n"
            "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY ARISING FROM THE SOFTWARE OR\n"
            "ITS USE.\n"),
          stdout);
}

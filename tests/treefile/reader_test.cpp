// The treefile readers and writers on byte-exact files.
#include <sys/sysmacros.h>

#include <random>

#include "helpers.h"
#include "treefile/treefile.h"

namespace {

// One row of the read table. The bytes go to disk exactly as given, kind is what readTreefile must
// return, and lines is the whole list it must leave, in file order. The first field only names the
// row in a failure's trace.
struct ReadCase {
    const char* what;
    std::string bytes;
    int kind;
    std::vector<std::string> lines;
};

// The marks stand apart from utf16(), which adds none, so a row can put a mark in front of text in
// the other byte order or in front of nothing. None of them holds a NUL byte, so the plain literal
// is taken whole.
std::string bom8() { return "\xEF\xBB\xBF"; }
std::string bomLE() { return "\xFF\xFE"; }
std::string bomBE() { return "\xFE\xFF"; }

// Every row is read into a fresh list with stderr captured, so a row passes only if the kind, the
// lines and the silence are all right. Lines left empty once their carriage returns are dropped
// give no entry: of the five line feeds in the CR LF row only the two that end a path count.
TEST(ReadTreefile, MarksEncodingsAndLineEnds) {
    // Rows with NUL bytes pass an explicit length, since the literal would otherwise end at the
    // first NUL. "\xFE" is split from "AB" because A and B are hex digits and would be read as
    // part of the escape. In the surrogate row, 3D D8 00 DE is the pair D83D DE00, that is
    // U+1F600, or F0 9F 98 80 in UTF-8; the lone D800 becomes U+FFFD, EF BF BD.
    const std::vector<ReadCase> cases = {
        {"empty file", "", BOM_NONE, {}},
        {"only the UTF-8 mark", bom8(), BOM_UTF8, {}},
        {"single FF byte is content", "\xFF", BOM_NONE, {"\xFF"}},
        {"EF BB without BF is content", "\xEF\xBB", BOM_NONE, {"\xEF\xBB"}},
        {"FE then text is content",
         "\xFE"
         "AB\n",
         BOM_NONE,
         {"\xFE"
          "AB"}},
        {"EF BB then other byte",
         "\xEF\xBB"
         "x\n/y",
         BOM_NONE,
         {"\xEF\xBB"
          "x",
          "/y"}},
        {"no mark, last line without line feed", "/a\n/b", BOM_NONE, {"/a", "/b"}},
        {"carriage return inside a line", "a\rb\n", BOM_NONE, {"ab"}},
        {"CR LF ends and CR-only lines", bom8() + "/a\r\n\r\r\n\n/b/\r\n", BOM_UTF8, {"/a", "/b"}},
        {"paths are normalised", bom8() + "/x//y/./z/\n", BOM_UTF8, {"/x/y/z"}},
        {"UTF-16LE with odd last byte", bomLE() + utf16("/a\r\n/b", false) + "c", BOM_UTF16LE, {"/a", "/b"}},
        {"UTF-16BE", bomBE() + utf16("/a\n/b\n", true), BOM_UTF16BE, {"/a", "/b"}},
        // The mark alone decides: big-endian text behind FF FE is read
        // little-endian, so 00 2F becomes U+2F00 and no line feed is seen.
        {"FF FE followed by big-endian content",
         bomLE() + utf16("/a\n", true),
         BOM_UTF16LE,
         {"\xE2\xBC\x80\xE6\x84\x80\xE0\xA8\x80"}},
        {"UTF-16 non-ASCII and a surrogate pair",
         bomLE() + std::string("/\0\xE9\0=\xD8\x00\xDE\n\0", 10),
         BOM_UTF16LE,
         {"/\xC3\xA9\xF0\x9F\x98\x80"}},
        {"UTF-16 unpaired surrogate",
         bomLE() + std::string("/\0\x00\xD8x\0", 6),
         BOM_UTF16LE,
         {"/\xEF\xBF\xBDx"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir / "tree.kox";
        writeFile(name, c.bytes);
        Nameset* list = namesetNew();
        koxtest::captureStderr();
        int kind = readTreefile(name.c_str(), list, 0);
        EXPECT_EQ(koxtest::capturedStderr(), "");
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(toVector(list), c.lines);
        freeNameset(list, 1);
    }
}

// Reading neither clears, sorts nor removes duplicates: the entry put in beforehand stays first,
// and /b comes back twice, in file order.
TEST(ReadTreefile, AppendsToWhatTheListHolds) {
    TempDir dir;
    writeFile(dir / "t", "/b\n/a\n/b\n");
    Nameset* list = namesetNew();
    addToNamesetArray(textNew("/first"), list);
    EXPECT_EQ(readTreefile((dir / "t").c_str(), list, 1), BOM_NONE);
    EXPECT_EQ(toVector(list), (std::vector<std::string>{"/first", "/b", "/a", "/b"}));
    freeNameset(list, 1);
}

// Pairs an encoding with the name of the line reader that must appear in its error text, which
// shows that the kind found from the mark picked the right reader.
struct LongCase {
    const char* reader;
    int kind;
};

// A line at the limit is cut to 1027 units and reported in three parts; the
// length counts the whole line plus one, and the next line is read normally.
TEST(ReadTreefile, OverlongLinesInEveryEncoding) {
    const std::vector<LongCase> cases = {
        {"kox_getline()", BOM_NONE}, {"kox_wgetline()", BOM_UTF16LE}, {"kox_wgetline_be()", BOM_UTF16BE}};
    TempDir dir;
    // These lengths sit around the limit of 1027: one unit below it, exactly on it, and three
    // above it. The text is ASCII, so the counts are the same in bytes and in UTF-16 units.
    std::string fits = "/" + std::string(1025, 'f');    // 1026 bytes: read whole
    std::string limit = "/" + std::string(1026, 'l');   // 1027 bytes: reported
    std::string longer = "/" + std::string(1029, 'm');  // 1030 bytes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        // The line feed after each long line matters: /next and /last come out whole only if the
        // reader skips the rest of a long line up to its end. The longest line ends in CR LF so
        // that the reported length is seen to include the carriage return.
        std::string text = fits + "\n" + limit + "\n/next\n" + longer + "\r\n/last\n";
        std::string bytes = c.kind == BOM_NONE      ? text
                            : c.kind == BOM_UTF16LE ? bomLE() + utf16(text, false)
                                                    : bomBE() + utf16(text, true);
        std::string name = dir / "long.kox";
        writeFile(name, bytes);
        Nameset* list = namesetNew();
        koxtest::captureStderr();
        readTreefile(name.c_str(), list, 0);
        std::string err = koxtest::capturedStderr();
        std::string expected =
            std::string("Kox: error: line too long in ") + c.reader +
            " ( > 1027). The treefile could be corrupt, else fix by increasing KOX_MAXPATH in "
            "source code.\nKox: error: file: " +
            name + ", line: 2, length: 1028\n" + "Kox: error: line too long in " + c.reader +
            " ( > 1027). The treefile could be corrupt, else fix by increasing KOX_MAXPATH in "
            "source code.\nKox: error: file: " +
            name + ", line: 4, length: 1032\n";
        EXPECT_EQ(err, expected);
        // The line exactly at the limit is reported yet kept whole, since all its 1027 units are
        // stored. Only the longer one loses text, its last three letters.
        EXPECT_EQ(toVector(list),
                  (std::vector<std::string>{fits, limit, "/next", longer.substr(0, 1027), "/last"}));
        freeNameset(list, 1);
    }
}

// A UTF-16 line whose UTF-8 form is longer than a path buffer is cut at a
// character boundary, never mid-character and never unterminated.
TEST(ReadTreefileLine, Utf16LineTooLongForUtf8IsCutAtACharacter) {
    TempDir dir;
    std::string units;
    for (int i = 0; i < 1000; ++i) units += std::string("\xE9\0", 2);  // U+00E9
    std::string name = dir / "wide.kox";
    writeFile(name, bomLE() + units + std::string("\n\0", 2));
    int kind = -1;
    // The opening call reads past the mark and returns the kind, which read_treefile_line needs in
    // order to decode the units that follow.
    FILE* f = kox_fopen_bom(name.c_str(), "rb", 0, &kind);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kind, BOM_UTF16LE);
    char buf[KOX_MAXPATH];
    // Filled with a nonzero byte, so that a missing terminator cannot be hidden by a zero that
    // happened to be in the buffer.
    std::memset(buf, 'Z', sizeof buf);
    uint32_t line = 1;
    // The return value counts the UTF-16 units of the line, 1000, and not the bytes that reached
    // the buffer.
    EXPECT_EQ(read_treefile_line(buf, f, name.c_str(), &line, kind), 1000);
    std::string got(buf);
    // The 1000 characters need 2000 bytes of UTF-8, but only 1027 fit beside the terminator. As
    // each takes two bytes, 513 whole characters go in, 1026 bytes, and the last free byte stays
    // unused rather than take half a character.
    EXPECT_EQ(got.size(), 1026u);
    for (size_t i = 0; i < got.size(); i += 2) EXPECT_EQ(got.substr(i, 2), "\xC3\xA9");
    kox_fclose(f, name.c_str(), "rb");
}

// The reader's rule, byte by byte: a line feed ends the line, carriage
// returns are dropped, and the line is full once size - 1 bytes are stored.
struct RefLine {
    // Holds the line without its line feed and carriage returns. It may contain NUL bytes, so it
    // has to be compared by length and not as a C string.
    std::string stored;
    // Marks a line that must produce one "line too long" report.
    bool full;
};
// Splits the bytes into the lines that a buffer of the given size must yield. With size 4,
// "abc\n/x" gives "abc" marked full and then "/x", while "ab\n/x" gives "ab" not full.
std::vector<RefLine> referenceLines(const std::string& bytes, int size) {
    std::vector<RefLine> out;
    size_t i = 0;
    // Entered only while bytes remain, so a line feed at the very end of the file does not start
    // another, empty line.
    while (i < bytes.size()) {
        RefLine l{"", false};
        for (;;) {
            // Tested before the next byte is looked at, so a line of exactly size - 1 stored bytes
            // is full even if its line feed comes next. Moving the test behind the read would
            // change the result for lines exactly at the limit.
            if (static_cast<int>(l.stored.size()) == size - 1) {
                l.full = true;
                // The condition does the work: it consumes bytes up to and including the line
                // feed, or stops at the end of the file. The next line then starts at a true line
                // start.
                while (i < bytes.size() && bytes[i++] != '\n') {}
                break;
            }
            // A last line without a line feed ends here and is still added to the result.
            if (i == bytes.size()) break;
            char c = bytes[i++];
            if (c == '\n') break;
            if (c != '\r') l.stored += c;
        }
        out.push_back(l);
    }
    return out;
}

// Seeded random files with carriage returns, NUL bytes and lines around the
// limit, compared with the rule above line by line.
TEST(KoxGetline, AgreesWithTheByteRuleOnRandomFiles) {
    TempDir dir;
    std::string name = dir / "random.kox";
    // The fixed seed gives the same files on every run, so the round and line in a failure's trace
    // are enough to find the case again.
    std::mt19937 rng(20240601);
    const char alphabet[] = {'a', 'b', '\r', '\0', '/', '\xC3'};
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        int lines = 1 + static_cast<int>(rng() % 8);
        for (int l = 0; l < lines; ++l) {
            // About a third of the lines get 1020 to 1039 bytes, on both sides of the 1027 that
            // fit; the others stay below 60. Carriage returns are not stored, so a line with more
            // than 1027 bytes can still fit.
            int len = static_cast<int>(rng() % 3) == 0 ? 1020 + static_cast<int>(rng() % 20)
                                                       : static_cast<int>(rng() % 60);
            for (int k = 0; k < len; ++k) {
                unsigned r = rng() % 100;
                // Nine bytes in ten are a or b. The rest come from the last four entries of the
                // alphabet, where the carriage return and the NUL are.
                bytes += r < 90 ? alphabet[r % 2] : alphabet[2 + r % 4];
            }
            // The last line goes without a line feed about half the time, which covers both ways a
            // file can end.
            if (l + 1 < lines || rng() % 2) bytes += '\n';
        }
        writeFile(name, bytes);
        std::vector<RefLine> ref = referenceLines(bytes, KOX_MAXPATH);
        FILE* f = std::fopen(name.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[KOX_MAXPATH];
        uint32_t line = 1;
        size_t fullLines = 0;
        koxtest::captureStderr();
        for (const RefLine& want : ref) {
            SCOPED_TRACE("round " + std::to_string(round) + " line " + std::to_string(line));
            int n = kox_getline(buf, KOX_MAXPATH, f, name.c_str(), &line);
            // A fatal check, because a wrong length would make the comparisons below look at the
            // wrong bytes and leave the later lines out of step.
            ASSERT_EQ(n, static_cast<int>(want.stored.size()));
            // Built with the returned length, since the line may hold NUL bytes that would cut a C
            // string short.
            EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want.stored);
            EXPECT_EQ(buf[n], '\0');
            fullLines += want.full;
            ++line;
        }
        // Zero is also the return for an empty line, so only the stream's end-of-file flag below
        // shows that nothing is left.
        EXPECT_EQ(kox_getline(buf, KOX_MAXPATH, f, name.c_str(), &line), 0);
        EXPECT_TRUE(std::feof(f));
        std::string err = koxtest::capturedStderr();
        // Each report holds the phrase "line too long" once, so counting it gives the number of
        // reported lines in this round's file.
        size_t reported = 0;
        for (size_t p = err.find("line too long"); p != std::string::npos;
             p = err.find("line too long", p + 1))
            ++reported;
        EXPECT_EQ(reported, fullLines);
        std::fclose(f);
    }
}

TEST(KoxFopen, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::string missing = dir / "missing";
    // A directory inside the private one: a write's name must lie in a
    // directory no other user can write.
    std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // Five calls fail below but only three messages are expected: the two on the missing file with
    // a last argument of 1 stay silent, while the same open with 0 reports it.
    koxtest::captureStderr();
    EXPECT_EQ(kox_fopen(sub.c_str(), "r", 0), nullptr);
    EXPECT_EQ(kox_fopen(missing.c_str(), "rb", 0), nullptr);
    EXPECT_EQ(kox_fopen(missing.c_str(), "r", 1), nullptr);
    EXPECT_EQ(readTreefile(missing.c_str(), nullptr, 1), -1);
    EXPECT_EQ(kox_fopen(sub.c_str(), "w", 0), nullptr);  // no status test, open fails
    EXPECT_EQ(koxtest::capturedStderr(),
              "Kox: error: Unable to read file " + sub + ": Not a regular file.\n" +
                  "Kox: error: Unable to read file " + missing + ": No such file or directory\n" +
                  "Kox: error: Unable to write file " + sub + ": Is a directory\n");
    // Set beforehand to an arbitrary number, to show that opening a file for writing sets the kind
    // as well.
    int kind = 7;
    FILE* f = kox_fopen_bom((dir / "new").c_str(), "w", 0, &kind);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kind, BOM_NONE);
    EXPECT_EQ(kox_fclose(f, (dir / "new").c_str(), "w"), 0);
}

// Two of the rows begin like a mark and then differ. The bytes already looked at must be given
// back then, so the whole file is still to be read; after a complete mark only the rest is.
TEST(KoxFopenBom, LeavesTheStreamAtTheFirstContentByte) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {{"\xFF\x41", "\xFF\x41"},
                                                                    {"\xEF\xBB\x41z", "\xEF\xBB\x41z"},
                                                                    {bom8() + "abc", "abc"},
                                                                    {bomLE() + "q", "q"},
                                                                    {"plain", "plain"}};
    for (const auto& [bytes, rest] : cases) {
        writeFile(dir / "f", bytes);
        int kind = -1;
        FILE* f = kox_fopen_bom((dir / "f").c_str(), "rb", 0, &kind);
        ASSERT_NE(f, nullptr);
        std::string got;
        // The byte is kept in an int until it has been compared with EOF. As a signed char, the FF
        // that opens the first row would look like the end of the file.
        for (int c; (c = std::getc(f)) != EOF;) got += static_cast<char>(c);
        EXPECT_EQ(got, rest);
        kox_fclose(f, "f", "rb");
    }
}

TEST(WriteTreefile, RewriteTurnsUtf16IntoUtf8WithMark) {
    TempDir dir;
    std::string name = dir / "treedata.kox";
    writeFile(name, bomBE() + utf16("/home/ann\r\n/home/ann/src\r\n", true));
    Nameset* list = namesetNew();
    ASSERT_EQ(readTreefile(name.c_str(), list, 0), BOM_UTF16BE);
    ASSERT_EQ(writeTreefile(name.c_str(), list), 0);
    // The carriage returns were dropped on reading, so the rewritten file has plain line feeds
    // behind the UTF-8 mark.
    EXPECT_EQ(readFile(name), bom8() + "/home/ann\n/home/ann/src\n");
    // The listing shows that the rewrite leaves no temporary file beside the treefile.
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"treedata.kox"});
    freeNameset(list, 1);

    Nameset* empty = namesetNew();
    // An empty list still replaces the old content, and the file then holds just the three bytes
    // of the mark.
    ASSERT_EQ(writeTreefile(name.c_str(), empty), 0);
    EXPECT_EQ(readFile(name), bom8());
    freeNameset(empty, 0);
}

// A rewrite that cannot complete reports the failure and leaves the old file
// as it was: files may not grow past 100 bytes (a full disk that root cannot
// write past either), a full disk, and a refused temporary, as every user.
TEST(WriteTreefile, FailedRewriteKeepsTheOldFileByteForByte) {
    const std::vector<koxtest::WriteFailure> cases = koxtest::writeFailures(100);
    for (const koxtest::WriteFailure& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        std::string name = dir / "treedata.kox";
        // The carriage return is there on purpose: a rewrite from a list would lose it, so the
        // byte comparison notices even a rewrite with the same paths.
        std::string old = bom8() + "/old/one\r\n/old/two\n";
        writeFile(name, old);
        std::string errors = dir / "stderr";
        // The failure is set up in a child process, so that its limits or change of user do not
        // carry over to the rest of the tests.
        int rc = runInChild(c.setup, [&] {
            // 99 keeps a failed redirection apart from the 1 that writeTreefile must return.
            if (!std::freopen(errors.c_str(), "w", stderr)) return 99;
            Nameset* list = namesetNew();
            // Fifty paths of 18 or 19 characters make 993 bytes with their line feeds and the
            // mark, well past the limit of 100, so the write cannot complete under it.
            for (int i = 0; i < 50; ++i)
                addToNamesetArray(textNew(("/new/path/number/" + std::to_string(i)).c_str()), list);
            return writeTreefile(name.c_str(), list);
        });
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(readFile(name), old);
        EXPECT_PRED2(contains, readFile(errors), "Kox: error: ");
        EXPECT_PRED2(contains, readFile(errors), c.message);
        // Just the error log and the old treefile may remain; a leftover temporary would show up
        // here.
        EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"stderr", "treedata.kox"}));
    }
}

TEST(WriteTreefile, UnwritablePlacesAreReportedAndTouchNothing) {
    TempDir dir;
    Nameset* list = namesetNew();
    addToNamesetArray(textNew("/x"), list);
    std::string nowhere = dir / "no/such/dir/treedata.kox";
    koxtest::captureStderr();
    EXPECT_EQ(writeTreefile(nowhere.c_str(), list), 1);
    EXPECT_PRED2(contains, koxtest::capturedStderr(), "Kox: error: Unable to write file " + nowhere + ": ");

    // A read-only treefile in a writable directory is refused, not renamed over.
    std::string name = dir / "ro.kox";
    writeFile(name, "/old\n");
    chmod(name.c_str(), 0444);
    // The child needs a directory it can write in, or the refusal would come from the directory
    // and prove nothing about the file's own mode. It runs as an unprivileged user because root is
    // not held back by mode 0444.
    giveToNobody(dir.path());
    int rc = runInChild(asNobody(), [&] {
        if (!std::freopen("/dev/null", "w", stderr)) return 99;
        return writeTreefile(name.c_str(), list);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(readFile(name), "/old\n");
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"ro.kox"});
    freeNameset(list, 1);
}

// Appending never joins the first new path to an unterminated last line,
// and writes it in the encoding the file has.
TEST(KoxFopenAppend, CompletesTheLastLineAndKeepsTheEncoding) {
    struct Case {
        const char* what;
        std::string before;  // "<none>": no file
        int kind;
        std::string after;
    };
    const std::string nonAscii = "/caf\xC3\xA9/\xF0\x9F\x98\x80";  // U+00E9, U+1F600
    // Nine units, 18 bytes: five for /café with its accent, the slash, the two surrogates and the
    // line feed. The length is explicit because of the NUL bytes.
    const std::string nonAsciiLE = std::string("/\0c\0a\0f\0\xE9\0/\0=\xD8\x00\xDE\n\0", 18);
    const std::string nonAsciiBE = std::string("\0/\0c\0a\0f\0\xE9\0/\xD8=\xDE\x00\0\n", 18);
    // A file with the UTF-8 mark gives BOM_NONE here, whereas readTreefile returns BOM_UTF8 for
    // it. For an append only the way to write the line matters, and that is the same with or
    // without the mark.
    const std::vector<Case> cases = {
        {"missing file: no mark", "<none>", BOM_NONE, nonAscii + "\n"},
        {"empty file", "", BOM_NONE, nonAscii + "\n"},
        {"last line ended", "/a\n", BOM_NONE, "/a\n" + nonAscii + "\n"},
        {"last line without line feed", "/a", BOM_NONE, "/a\n" + nonAscii + "\n"},
        {"ending in a carriage return", "/a\r", BOM_NONE, "/a\r\n" + nonAscii + "\n"},
        {"only the UTF-8 mark: no empty line first", bom8(), BOM_NONE, bom8() + nonAscii + "\n"},
        {"UTF-8 with mark", bom8() + "/a\n", BOM_NONE, bom8() + "/a\n" + nonAscii + "\n"},
        {"UTF-16LE", bomLE() + utf16("/a\n", false), BOM_UTF16LE,
         bomLE() + utf16("/a\n", false) + nonAsciiLE},
        {"UTF-16LE without last line feed", bomLE() + utf16("/a", false), BOM_UTF16LE,
         bomLE() + utf16("/a\n", false) + nonAsciiLE},
        {"UTF-16LE mark only", bomLE(), BOM_UTF16LE, bomLE() + nonAsciiLE},
        {"UTF-16BE without last line feed", bomBE() + utf16("/a", true), BOM_UTF16BE,
         bomBE() + utf16("/a\n", true) + nonAsciiBE},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir / "t.kox";
        // All rows share one name, so the file of the row before has to go; otherwise the
        // missing-file row would append to it.
        std::remove(name.c_str());
        if (c.before != "<none>") writeFile(name, c.before);
        koxtest::captureStderr();
        int kind = -1;
        long long before = -2;
        FILE* f = kox_fopen_append(name.c_str(), 0, &kind, &before);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kind, c.kind);
        // This is the size before anything is added, including the line feed that completes an
        // open last line: for "/a" it is 2. The same value is handed on to kox_fclose_append.
        EXPECT_EQ(before, c.before == "<none>" ? 0 : static_cast<long long>(c.before.size()));
        EXPECT_EQ(kox_fputline(f, kind, nonAscii), 0);
        EXPECT_EQ(kox_fclose_append(f, name.c_str(), before, false), 0);
        EXPECT_EQ(koxtest::capturedStderr(), "");
        EXPECT_EQ(readFile(name), c.after);
        // And the readers take it back as written.
        Nameset* list = namesetNew();
        readTreefile(name.c_str(), list, 1);
        // Fatal, because with an empty list the index size - 1 below would wrap around.
        ASSERT_GE(list->size, 1u);
        EXPECT_EQ(std::string(list->array[list->size - 1]), nonAscii);
        freeNameset(list, 1);
    }
    // A directory in the way gets the open's own message.
    std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    koxtest::captureStderr();
    int kind = -1;
    long long before = 0;
    EXPECT_EQ(kox_fopen_append(sub.c_str(), 0, &kind, &before), nullptr);
    EXPECT_EQ(koxtest::capturedStderr(), "Kox: error: Unable to write file " + sub + ": Is a directory\n");
}

// A treefile linked to a device is written into the device, never replaced
// by a regular file.  Root gets a null device of its own to risk; for anyone
// else renaming over /dev/null fails anyway, so the real one is safe.
TEST(WriteTreefile, ALinkToADeviceIsWrittenInPlace) {
    TempDir dir;
    std::string device = "/dev/null";
    if (geteuid() == 0) {
        device = dir / "null";
        // Major 1, minor 3 is the null device on Linux. Creating a device node takes privileges,
        // which is why only root gets its own.
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    }
    std::string link = dir / "treedata.kox";
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    Nameset* list = namesetNew();
    addToNamesetArray(textNew("/x"), list);
    koxtest::captureStderr();
    EXPECT_EQ(writeTreefile(link.c_str(), list), 0);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    struct stat st;
    // stat follows links and so looks at the device itself, while is_symlink looks at the link.
    // Both must have kept their type.
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(fs::is_symlink(link));
    freeNameset(list, 1);
}

TEST(ReportErrors, CloseAndReadTexts) {
    koxtest::captureStderr();
    // The reports take their reason from errno, so it is set directly before each call, after the
    // capture has begun, with nothing in between that could change it. The mode picks the wording:
    // "w" speaks of writing, "rb" of closing.
    errno = ENOSPC;
    reportCloseError("/t/a", "w");
    errno = EIO;
    reportCloseError("/t/b", "rb");
    errno = EACCES;
    reportReadError("/t/c");
    EXPECT_EQ(koxtest::capturedStderr(),
              "Kox: error: Unable to write file /t/a: No space left on device\n"
              "Kox: error: Unable to close file /t/b: Input/output error\n"
              "Kox: error: Unable to read file /t/c: Permission denied\n");
}

}  // namespace

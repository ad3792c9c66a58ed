// Column widths, and the two width tables checked against the Unicode
// character database that Debian ships (unicode-data).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(Width, SingleUnits) {
    struct Case {
        uint16_t unit;
        int normal;
        int cjk;
    };
    const Case cases[] = {
        {'A', 1, 1},    {0, 0, 0},      {0x07, -1, -1}, {0x1F, -1, -1}, {0x7F, -1, -1}, {0x9F, -1, -1},
        {0xA0, 1, 1},   {0xA1, 1, 2},   {0xAD, 1, 1},   {0xB0, 1, 2},   {0x301, 0, 0},  {0x36F, 0, 0},
        {0x370, 1, 1},  {0x391, 1, 2},  {0x1160, 0, 0}, {0x11FF, 0, 0}, {0x1100, 2, 2}, {0x115F, 2, 2},
        {0x200B, 0, 0}, {0x2010, 1, 2}, {0x2329, 2, 2}, {0x232A, 2, 2}, {0x2E80, 2, 2}, {0x3000, 2, 2},
        {0x302A, 0, 0}, {0x303F, 1, 1}, {0x4E2D, 2, 2}, {0xA4CF, 2, 2}, {0xA4D0, 1, 1}, {0xAC00, 2, 2},
        {0xD7A3, 2, 2}, {0xD7A4, 1, 1}, {0xE000, 1, 2}, {0xF8FF, 1, 2}, {0xF900, 2, 2}, {0xFE10, 2, 2},
        {0xFE1A, 1, 1}, {0xFE30, 2, 2}, {0xFE6F, 2, 2}, {0xFEFF, 0, 0}, {0xFF00, 2, 2}, {0xFF21, 2, 2},
        {0xFF60, 2, 2}, {0xFF61, 1, 1}, {0xFFE0, 2, 2}, {0xFFE6, 2, 2}, {0xFFE7, 1, 1}, {0xFFFD, 1, 2},
        {0xD83D, 1, 1}, {0xDE00, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kox_wcwidth(c.unit), c.normal) << std::hex << c.unit;
        EXPECT_EQ(kox_wcwidth_cjk(c.unit), c.cjk) << std::hex << c.unit;
        EXPECT_EQ(kox_wcwidthAs(c.unit, KoxWidths::Normal), c.normal) << std::hex << c.unit;
        EXPECT_EQ(kox_wcwidthAs(c.unit, KoxWidths::Cjk), c.cjk) << std::hex << c.unit;
    }
}

TEST(Width, Strings) {
    const uint16_t mixed[] = {'a', 0x4E2D, 0x0301, 0xFF21, 'b', 0};
    EXPECT_EQ(kox_wcswidth(mixed, 100), 6);
    EXPECT_EQ(kox_wcswidth(mixed, 3), 3);  // only the first three units
    EXPECT_EQ(kox_wcswidth(mixed, 0), 0);
    const uint16_t bell[] = {'a', 0x07, 'b', 0};
    EXPECT_EQ(kox_wcswidth(bell, 100), -1);
    EXPECT_EQ(kox_wcswidth_cjk(bell, 100), -1);
    EXPECT_EQ(kox_wcswidth(bell, 1), 1);           // the control lies beyond n
    const uint16_t emoji[] = {0xD83D, 0xDE00, 0};  // U+1F600, two surrogates
    EXPECT_EQ(kox_wcswidth(emoji, 10), 2);
    EXPECT_EQ(kox_wcswidth_cjk(emoji, 10), 2);
    const uint16_t degrees[] = {'2', '0', 0xB0, 'C', 0, 'x'};  // stops at the 0
    EXPECT_EQ(kox_wcswidth(degrees, 6), 4);
    EXPECT_EQ(kox_wcswidth_cjk(degrees, 6), 5);
    EXPECT_EQ(kox_wcswidthAs(degrees, 6, KoxWidths::Normal), 4);
    EXPECT_EQ(kox_wcswidthAs(degrees, 6, KoxWidths::Cjk), 5);
    EXPECT_EQ(kox_wcswidthAs(bell, 100, KoxWidths::Cjk), -1);
}

// ---- The tables against the Unicode character database --------------------

const char* kUcd = "/usr/share/unicode/";

using CodeSet = std::set<uint32_t>;

// Lines "XXXX[..YYYY] ; field ; ..." with comments after '#'.
template <typename F>
bool forEachRange(const std::string& file, F f) {
    std::ifstream in(kUcd + file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::string range = line.substr(0, semi);
        std::string field = line.substr(semi + 1);
        field.erase(0, field.find_first_not_of(" \t"));
        field.erase(field.find_last_not_of(" \t;") + 1);
        field = field.substr(0, field.find(';'));
        field.erase(field.find_last_not_of(" \t") + 1);
        size_t dots = range.find("..");
        uint32_t first = std::stoul(range, nullptr, 16);
        uint32_t last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        f(first, last, field);
    }
    return true;
}

struct Ucd {
    CodeSet assigned50;                   // assigned in Unicode 5.0 or earlier
    std::map<uint32_t, std::string> cat;  // general category of assigned characters
    std::map<uint32_t, std::string> eaw;  // East Asian Width where listed
    bool ok = false;
};

const Ucd& ucd() {
    static Ucd u = [] {
        Ucd d;
        bool age = forEachRange("DerivedAge.txt", [&](uint32_t a, uint32_t b, const std::string& v) {
            int major = 0, minor = 0;
            if (sscanf(v.c_str(), "%d.%d", &major, &minor) == 2 && (major < 5 || (major == 5 && minor == 0)))
                for (uint32_t c = a; c <= b; c++) d.assigned50.insert(c);
        });
        bool width = forEachRange("EastAsianWidth.txt", [&](uint32_t a, uint32_t b, const std::string& w) {
            for (uint32_t c = a; c <= b; c++) d.eaw[c] = w;
        });
        std::ifstream in(std::string(kUcd) + "UnicodeData.txt");
        std::string line;
        uint32_t rangeStart = 0;
        while (in && std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            for (std::string x; std::getline(ss, x, ';');) f.push_back(x);
            if (f.size() < 3) continue;
            uint32_t c = std::stoul(f[0], nullptr, 16);
            if (f[1].find(", First>") != std::string::npos) {
                rangeStart = c;
            } else if (f[1].find(", Last>") != std::string::npos) {
                for (uint32_t x = rangeStart; x <= c; x++) d.cat[x] = f[2];
            } else {
                d.cat[c] = f[2];
            }
        }
        d.ok = age && width && !d.cat.empty();
        return d;
    }();
    return u;
}

using TableFn = const KoxInterval* (*)(size_t*);

CodeSet expand(TableFn table) {
    size_t n = 0;
    const KoxInterval* t = table(&n);
    CodeSet s;
    for (size_t i = 0; i < n; i++)
        for (uint32_t c = t[i].first; c <= t[i].last; c++) s.insert(c);
    return s;
}

std::vector<KoxInterval> intervals(const CodeSet& s) {
    std::vector<KoxInterval> out;
    for (uint32_t c : s) {
        if (!out.empty() && out.back().last + 1 == c)
            out.back().last = c;
        else
            out.push_back({c, c});
    }
    return out;
}

std::string hexList(const CodeSet& s) {
    std::string out;
    char buf[16];
    size_t shown = 0;
    for (uint32_t c : s) {
        if (++shown > 40) return out + "...";
        snprintf(buf, sizeof buf, "%04X ", c);
        out += buf;
    }
    return out;
}

bool formatOrMark(const std::string& cat) { return cat == "Mn" || cat == "Me" || cat == "Cf"; }

void checkTableShape(const KoxInterval* t, size_t n) {
    for (size_t i = 0; i < n; i++) {
        EXPECT_LE(t[i].first, t[i].last) << i;
        if (i > 0) {
            EXPECT_GT(t[i].first, t[i - 1].last + 1)
                << "intervals " << i - 1 << " and " << i << " touch or overlap";
        }
    }
}

TEST(WidthTables, ShapeAndEnds) {
    size_t nz = 0, na = 0;
    const KoxInterval* z = zeroWidthIntervals(&nz);
    const KoxInterval* a = ambiguousIntervals(&na);
    ASSERT_EQ(nz, 142u);
    ASSERT_EQ(na, 156u);
    checkTableShape(z, nz);
    checkTableShape(a, na);
    const std::vector<std::pair<uint32_t, uint32_t>> zeroHead = {
        {0x300, 0x36F}, {0x483, 0x486}, {0x488, 0x489}, {0x591, 0x5BD}};
    const std::vector<std::pair<uint32_t, uint32_t>> zeroTail = {
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
    for (size_t i = 0; i < zeroHead.size(); i++) {
        EXPECT_EQ(z[i].first, zeroHead[i].first);
        EXPECT_EQ(z[i].last, zeroHead[i].second);
    }
    for (size_t i = 0; i < zeroTail.size(); i++) {
        EXPECT_EQ(z[nz - 3 + i].first, zeroTail[i].first);
        EXPECT_EQ(z[nz - 3 + i].last, zeroTail[i].second);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> ambHead = {{0xA1, 0xA1}, {0xA4, 0xA4}, {0xA7, 0xA8},
                                                                {0xAA, 0xAA}, {0xAE, 0xAE}, {0xB0, 0xB4}};
    for (size_t i = 0; i < ambHead.size(); i++) {
        EXPECT_EQ(a[i].first, ambHead[i].first);
        EXPECT_EQ(a[i].last, ambHead[i].second);
    }
    EXPECT_EQ(a[na - 2].first, 0xF0000u);
    EXPECT_EQ(a[na - 2].last, 0xFFFFDu);
    EXPECT_EQ(a[na - 1].first, 0x100000u);
    EXPECT_EQ(a[na - 1].last, 0x10FFFDu);
    CodeSet amb = expand(ambiguousIntervals);
    EXPECT_TRUE(amb.count(0xE000) && amb.count(0xF8FF) && amb.count(0xFFFD));
}

// The tables hold the Unicode 5.0 properties.  Debian ships a later version
// of the database, so the sets are rebuilt from it for the characters that
// 5.0 had assigned; what remains different are exactly the characters whose
// properties the later versions changed, each listed here with its reason.
TEST(WidthTables, MatchUnicodeDataOfVersion5) {
    const Ucd& d = ucd();
    if (!d.ok) GTEST_SKIP() << "unicode-data is not installed in " << kUcd;

    CodeSet zero;
    for (uint32_t c : d.assigned50) {
        auto it = d.cat.find(c);
        if (it != d.cat.end() && formatOrMark(it->second) && c != 0xAD) zero.insert(c);
    }
    for (uint32_t c = 0x1160; c <= 0x11FF; c++) zero.insert(c);
    zero.insert(0x200B);

    CodeSet amb;
    for (uint32_t c : d.assigned50) {
        auto w = d.eaw.find(c);
        auto g = d.cat.find(c);
        if (w != d.eaw.end() && w->second == "A" && !(g != d.cat.end() && formatOrMark(g->second)))
            amb.insert(c);
    }

    CodeSet tableZero = expand(zeroWidthIntervals);
    CodeSet tableAmb = expand(ambiguousIntervals);

    // Zero width in 5.0, no longer Mn/Me/Cf now:
    //   06DE ARABIC START OF RUB EL HIZB: Me, now So;
    //   1734 HANUNOO SIGN PAMUDPOD: Mn, now Mc;
    //   302E-302F HANGUL SINGLE/DOUBLE DOT TONE MARK: Mn, now Mc.
    const CodeSet zeroDropped = {0x06DE, 0x1734, 0x302E, 0x302F};
    // Mn/Cf now, but not in 5.0:
    //   180E MONGOLIAN VOWEL SEPARATOR: Zs, now Cf;
    //   1885-1886 MONGOLIAN LETTER ALI GALI BALUDA/THREE BALUDA: Lo, now Mn;
    //   1A1B BUGINESE VOWEL SIGN AE: Mc, now Mn;
    //   A802 SYLOTI NAGRI SIGN DVISVARA: Mc, now Mn.
    const CodeSet zeroAdded = {0x180E, 0x1885, 0x1886, 0x1A1B, 0xA802};
    // Ambiguous in 5.0, wide since the emoji revision of the width property:
    //   2614 UMBRELLA WITH RAIN DROPS, 2615 HOT BEVERAGE.
    const CodeSet ambDropped = {0x2614, 0x2615};

    CodeSet onlyTable, onlyData;
    for (uint32_t c : tableZero)
        if (!zero.count(c)) onlyTable.insert(c);
    for (uint32_t c : zero)
        if (!tableZero.count(c)) onlyData.insert(c);
    EXPECT_EQ(onlyTable, zeroDropped) << "zero-width only in the table: " << hexList(onlyTable);
    EXPECT_EQ(onlyData, zeroAdded) << "zero-width only in the data: " << hexList(onlyData);

    onlyTable.clear();
    onlyData.clear();
    for (uint32_t c : tableAmb)
        if (!amb.count(c)) onlyTable.insert(c);
    for (uint32_t c : amb)
        if (!tableAmb.count(c)) onlyData.insert(c);
    EXPECT_EQ(onlyTable, ambDropped) << "ambiguous only in the table: " << hexList(onlyTable);
    EXPECT_TRUE(onlyData.empty()) << "ambiguous only in the data: " << hexList(onlyData);

    // With those characters given their 5.0 properties, the data yields the
    // tables interval for interval.
    for (uint32_t c : zeroDropped) zero.insert(c);
    for (uint32_t c : zeroAdded) zero.erase(c);
    for (uint32_t c : ambDropped) amb.insert(c);
    EXPECT_EQ(intervals(zero).size(), 142u);
    EXPECT_EQ(intervals(amb).size(), 156u);
}

// Every BMP unit: the bisections find exactly the table members.
TEST(WidthTables, LookupsAgreeWithTablesOverTheWholePlane) {
    CodeSet zero = expand(zeroWidthIntervals);
    CodeSet amb = expand(ambiguousIntervals);
    for (uint32_t c = 0x300; c <= 0xFFFF; c++) {
        uint16_t u = static_cast<uint16_t>(c);
        ASSERT_EQ(kox_wcwidth(u) == 0, zero.count(c) == 1) << std::hex << c;
    }
    for (uint32_t c = 0x20; c <= 0xFFFF; c++) {
        uint16_t u = static_cast<uint16_t>(c);
        ASSERT_EQ(kox_wcwidth_cjk(u), c >= 0xA1 && amb.count(c) ? 2 : kox_wcwidth(u)) << std::hex << c;
    }
}

}  // namespace

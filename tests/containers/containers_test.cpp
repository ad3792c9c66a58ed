/*
 * Exercises the growable text list, the integer list, the directory stack and the text helpers
 * through their free functions, and checks results partly by reading the struct fields. Most tests
 * fill a container with texts made by textNew and release it with a flag that tells whether the
 * texts go with it. Debug printers write to a memory stream and their output is compared whole.
 * The out-of-memory tests run as death tests, in child processes, because the expected outcome is
 * that the process exits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "containers/containers.h"

namespace {

// What a debug printer writes with the prefix "p".
template <class T>
std::string dump(void (*print)(const char*, const T*, FILE*, int), std::type_identity_t<const T*> n,
                 int nulls) {
    // T is deduced from the printer alone, since type_identity_t keeps the second argument out of
    // deduction. That is what lets callers pass a bare nullptr.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    print("p", n, f, nulls);
    // open_memstream guarantees buf and len only after a flush or close, so the stream is closed
    // before they are read. The buffer comes from malloc and is the caller's to free.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(Nameset, GrowthGapsAndRemoval) {
    Nameset* n = namesetNew();
    setSizeOfNamesetArray(n, 0);
    EXPECT_EQ(n->array, nullptr);
    EXPECT_TRUE(isEmptyNameset(n));

    // A store past the end grows the list to index + 1 slots, here 6, and sets the skipped slots
    // 0-4 to NULL.
    putElementAtNamesetArray(textNew("five"), 5, n);
    ASSERT_EQ(n->size, 6u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(n->array[i], nullptr);
    EXPECT_STREQ(n->array[5], "five");

    // An insert moves later entries up by one: "five" goes from slot 5 to 6 and the size from 6 to
    // 7.
    insertElementAtNamesetArray(textNew("first"), 0, n);
    EXPECT_EQ(n->size, 7u);
    EXPECT_STREQ(elementAtNamesetArray(0, n), "first");
    EXPECT_STREQ(elementAtNamesetArray(6, n), "five");
    insertElementAtNamesetArray(textNew("tail"), 9, n);  // past the end acts as a store
    EXPECT_EQ(n->size, 10u);
    EXPECT_STREQ(elementAtNamesetArray(9, n), "tail");
    // Index 10 equals the size, one past the last slot; reading there gives NULL.
    EXPECT_EQ(elementAtNamesetArray(10, n), nullptr);

    removeElementAtNamesetArray(n->size, n, 1);  // at the end: nothing
    EXPECT_EQ(n->size, 10u);
    removeElementAtNamesetArray(0, n, 1);
    EXPECT_STREQ(elementAtNamesetArray(5, n), "five");
    EXPECT_EQ(n->size, 9u);
    freeNameset(n, 1);

    // Removing the last entry also gives up the array, so size 0 and a NULL array go together.
    Nameset* one = namesetNew();
    addToNamesetArray(textNew("x"), one);
    removeElementAtNamesetArray(0, one, 1);
    EXPECT_EQ(one->size, 0u);
    EXPECT_EQ(one->array, nullptr);
    freeNameset(one, 1);
}

TEST(Nameset, AbsentSetsDoNothing) {
    EXPECT_TRUE(isEmptyNameset(nullptr));
    EXPECT_FALSE(hasElementsNameset(nullptr));
    EXPECT_EQ(copyNameset(nullptr, 1), nullptr);
    EXPECT_EQ(findInNameset("a", nullptr), KOX_NOT_FOUND);
    // These two calls return nothing to check; the test is that they come back.
    addToNamesetArray(nullptr, nullptr);
    freeNameset(nullptr, 1);
}

TEST(Nameset, ShallowAndDeepCopies) {
    Nameset* n = namesetNew();
    for (const char* s : {"a", "b", "c"}) addToNamesetArray(textNew(s), n);
    Nameset* shallow = copyNameset(n, 0);
    Nameset* deep = copyNameset(n, 1);
    for (uint64_t i = 0; i < 3; i++) {
        EXPECT_EQ(shallow->array[i], n->array[i]);
        EXPECT_NE(deep->array[i], n->array[i]);
        EXPECT_STREQ(deep->array[i], n->array[i]);
    }
    // The shallow copy shares its texts with n, so it is freed with 0. Freeing the texts here
    // would leave n with dangling pointers, which are read again just below.
    freeNameset(shallow, 0);
    // deep now holds a b c a b c, hence "b" at slots 1 and 4. Both lists are later freed with
    // their texts, so the appended ones must be separate copies.
    addListCopyToNamesetArray(n, deep);
    EXPECT_EQ(deep->size, 6u);
    EXPECT_EQ(countInNameset("b", deep), 2u);
    // The result belongs to the module and is not freed here. Read it before the next call, which
    // reuses it.
    Intset* all = findAllInNameset("b", deep);
    ASSERT_EQ(all->size, 2u);
    EXPECT_EQ(all->array[0], 1);
    EXPECT_EQ(all->array[1], 4);
    EXPECT_EQ(findAllInNameset(nullptr, deep)->size, 0u);  // same module buffer, emptied
    EXPECT_EQ(findInNameset("c", deep), 2u);
    EXPECT_EQ(findInNameset("zz", deep), KOX_NOT_FOUND);
    EXPECT_EQ(findInNameset(nullptr, deep), KOX_NOT_FOUND);
    freeNameset(deep, 1);
    freeNameset(n, 1);
}

TEST(Nameset, DebugDump) {
    EXPECT_EQ(dump(printNameset, nullptr, 1), "p{\np NULL\np}\n");
    EXPECT_EQ(dump(printNameset, nullptr, 0), "");
    Nameset* n = namesetNew();
    EXPECT_EQ(dump(printNameset, n, 1), "p{\np text array : NULL\np}\n");
    putElementAtNamesetArray(textNew("x"), 1, n);
    // With nulls 0 the empty slot 0 is left out, yet the printed size still counts it.
    EXPECT_EQ(dump(printNameset, n, 0), "p{\np int size : 2\np text array[1] : x\np}\n");
    EXPECT_EQ(dump(printNameset, n, 1),
              "p{\np int size : 2\np text array[0] : NULL\np text array[1] : x\np}\n");
    freeNameset(n, 1);
}

TEST(Intset, DebugDump) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    Intset* i = intsetNew();
    printIntset("p", i, f, 1);
    printIntset("p", i, f, 0);
    putElementAtIntset(7, 1, i);
    printIntset("p", i, f, 0);
    printIntset("p", nullptr, f, 1);
    printIntset("p", nullptr, f, 0);
    fclose(f);
    // Five calls give four blocks, because the absent set with nulls 0 prints nothing. The gap at
    // slot 0 is printed even with nulls 0: it holds the number 0.
    EXPECT_EQ(std::string(buf, len),
              "p{\np int array : NULL\np}\n"
              "p{\np}\n"
              "p{\np int size : 2\np int array[0] : 0\np int array[1] : 7\np}\n"
              "p{\np NULL\np}\n");
    free(buf);
    freeIntset(i);
}

TEST(Intset, Operations) {
    Intset* i = intsetNew();
    // The list goes {0,0,7}, then {3,0,0,7} when copied, then {0,0,7} after the removal. Appending
    // those 3 to the copy's 4 gives 7.
    putElementAtIntset(7, 2, i);
    EXPECT_EQ(i->size, 3u);
    EXPECT_EQ(elementAtIntset(0, i), 0);
    insertElementAtIntset(3, 0, i);
    EXPECT_EQ(elementAtIntset(3, i), 7);
    Intset* c = copyIntset(i);
    removeElementAtIntset(0, i);
    EXPECT_EQ(elementAtIntset(2, i), 7);
    EXPECT_EQ(c->size, 4u);
    addListToIntset(i, c);
    EXPECT_EQ(c->size, 7u);
    freeIntset(i);
    freeIntset(c);
}

TEST(KoxStack, RecordAndCopies) {
    KoxStack* s = KoxStackNew(10);
    EXPECT_EQ(s->maxsize, 10);
    EXPECT_EQ(s->lastadded, 0);
    EXPECT_EQ(s->current, 0);
    EXPECT_EQ(s->dir, nullptr);
    for (const char* p : {"/a", "/b", "/c"}) addToKoxStackDir(textNew(p), s);
    // The setters return the stack they were given, so calls can be nested; for a NULL stack they
    // return NULL.
    setLastaddedOfKoxStack(2, setCurrentOfKoxStack(1, s));
    // Storing at index size appends. It leaves lastadded and current alone: the copy still reports
    // 2 and 1.
    putElementAtKoxStackDir(textNew("/d"), s->size, s);
    EXPECT_EQ(s->size, 4u);
    KoxStack* c = copyKoxStack(s, 1);
    EXPECT_EQ(getLastaddedOfKoxStack(c), 2);
    EXPECT_EQ(getCurrentOfKoxStack(c), 1);
    EXPECT_EQ(getMaxsizeOfKoxStack(c), 10);
    EXPECT_NE(c->dir[0], s->dir[0]);
    EXPECT_STREQ(c->dir[3], "/d");
    EXPECT_EQ(getCurrentOfKoxStack(nullptr), 0);
    EXPECT_EQ(setCurrentOfKoxStack(3, nullptr), nullptr);
    freeKoxStack(c, 1);
    freeKoxStack(s, 1);
}

std::string dumpStack(const KoxStack* s, int nulls) { return dump(printKoxStack, s, nulls); }

TEST(KoxStack, DebugDump) {
    EXPECT_EQ(dumpStack(nullptr, 1), "p{\np NULL\np}\n");
    EXPECT_EQ(dumpStack(nullptr, 0), "");
    KoxStack* s = setCurrentOfKoxStack(-1, setLastaddedOfKoxStack(2, KoxStackNew(3)));
    const std::string head = "p{\np int maxsize : 3\np int lastadded : 2\np int current : -1\n";
    EXPECT_EQ(dumpStack(s, 1), head + "p text dir : NULL\np}\n");
    EXPECT_EQ(dumpStack(s, 0), head + "p}\n");
    putElementAtKoxStackDir(textNew("/b"), 1, s);
    EXPECT_EQ(dumpStack(s, 0), head + "p int size : 2\np text dir[1] : /b\np}\n");
    EXPECT_EQ(dumpStack(s, 1), head + "p int size : 2\np text dir[0] : NULL\np text dir[1] : /b\np}\n");
    freeKoxStack(s, 1);
}

TEST(Text, Helpers) {
    EXPECT_EQ(textNewSize(0), nullptr);
    // An empty text is a real allocation holding just the terminator, distinct from the NULL that
    // size 0 gives.
    text e = textNew("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], '\0');
    free(e);
    EXPECT_EQ(textNew(nullptr), nullptr);
    EXPECT_TRUE(textEqual("a", "a"));
    EXPECT_FALSE(textEqual("a", nullptr));
    EXPECT_FALSE(textEqual(nullptr, nullptr));
    text j = concat4("a", "b", "c", "d");
    EXPECT_STREQ(j, "abcd");
    free(j);
    const char* s = spaces(3);
    EXPECT_STREQ(s, "   ");
    const char* r = repeatText("ab", 2);
    EXPECT_STREQ(r, "abab");
    EXPECT_STREQ(indentOnBuffer(2, 1), "      ");
    EXPECT_STREQ(repeatText("ab", 0), "");
    text n = intToText(-42);
    EXPECT_STREQ(n, "-42");
    free(n);
    text d = doubleToText(0.5);
    EXPECT_STREQ(d, "0.5");
    free(d);
}

TEST(Text, MemoryErrorIsOneBellOneLineStatusOne) {
    // The parentheses are escaped for the regular expression, while \a is the bell character
    // itself.
    EXPECT_EXIT(memoryError("namesetNew()"), ::testing::ExitedWithCode(1),
                "^\aKox: error: in 'namesetNew\\(\\)', insufficient memory for allocation\n$");
    // A real failed allocation takes the same road.
    volatile uint64_t huge = UINT64_MAX;
    // volatile keeps the compiler from treating the impossible size as a known constant.
    EXPECT_EXIT(textNewSize(huge), ::testing::ExitedWithCode(1), "insufficient memory for allocation");
}

TEST(Text, FailedGrowthNamesTheOperation) {
    // Slot counts no allocator can give: each failure names the operation
    // the message promises, growth by a store or an insert the resize's.
    static const uint64_t kHuge = UINT64_MAX / 16;
    // The text has 2^20 characters, so INT32_MAX repeats need about 2^51 bytes. It is static
    // because the lambdas below become plain function pointers and so cannot capture.
    static const char* kBig = [] {
        static std::string big(1 << 20, 'x');
        return big.c_str();
    }();
    struct Case {
        const char* name;
        void (*grow)();
    };
    const Case cases[] = {
        {"setSizeOfNamesetArray\\(n, size\\)", [] { setSizeOfNamesetArray(namesetNew(), kHuge); }},
        {"setSizeOfNamesetArray\\(n, size\\)",
         [] { putElementAtNamesetArray(nullptr, kHuge, namesetNew()); }},
        {"setSizeOfNamesetArray\\(n, size\\)",
         [] { insertElementAtNamesetArray(nullptr, kHuge, namesetNew()); }},
        {"setSizeOfIntset\\(i, size\\)", [] { putElementAtIntset(1, kHuge, intsetNew()); }},
        {"setSizeOfKoxStackDir\\(w, size\\)",
         [] { putElementAtKoxStackDir(nullptr, kHuge, KoxStackNew(10)); }},
        {"textNewSize\\(size\\)", [] { repeatOnBuffer(kBig, INT32_MAX, 7); }},
        {"repeatOnBuffer\\(\\)",
         [] {
             // Buffer 6 is filled first, so the failure comes from growing it and names
             // repeatOnBuffer(). The case before uses buffer 7 untouched and fails in textNewSize
             // instead.
             spacesOnBuffer(1, 6);
             repeatOnBuffer(kBig, INT32_MAX, 6);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(c.grow(), ::testing::ExitedWithCode(1),
                    std::string("\aKox: error: in '") + c.name + "', insufficient memory for allocation\n$")
            << c.name;
    }
}

}  // namespace

/*
 * Tests the string functions whose names start with Utf8, Utf16, Utf32, Sbcs and Mbcs. The first
 * half wraps each family in a struct of static members, so that one typed test body runs on all
 * five; it widens ASCII text to the family's unit and narrows results back for comparison. The
 * second half calls the functions directly for what differs between families: multi-unit
 * characters, display columns, byte signedness and masking of character values. A global
 * environment sets up the memory list before the tests, because the dup functions allocate tracked
 * blocks.
 */
#include "sup/text/string_families.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"

namespace {

// A fatal failure in this SetUp makes googletest skip the tests, so none of them runs without a
// memory list.
class MemoryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(PrvInitMemoryList(), 0u); }
};
// The initializer runs before main, so the environment is registered ahead of RUN_ALL_TESTS.
// googletest owns the object and deletes it; this pointer must not be used for that.
const auto* const g_memoryEnvironment = ::testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// ---------------------------------------------------------------------------
// Behaviour every family shares, run on ASCII text in each family's units.

#define FAMILY(F, UT)                             \
  struct F##Family {                              \
    using U = UT;                                 \
    static constexpr auto len = F##len;           \
    static constexpr auto size = F##size;         \
    static constexpr auto bytes = F##bytes;       \
    static constexpr auto bytesz = F##bytesz;     \
    static constexpr auto next = F##next;         \
    static constexpr auto cpy = F##cpy;           \
    static constexpr auto scpy = F##scpy;         \
    static constexpr auto ncpy = F##ncpy;         \
    static constexpr auto cat = F##cat;           \
    static constexpr auto ncat = F##ncat;         \
    static constexpr auto cmp = F##cmp;           \
    static constexpr auto icmp = F##icmp;         \
    static constexpr auto incmp = F##incmp;       \
    static constexpr auto ncmp = F##ncmp;         \
    static constexpr auto chr = F##chr;           \
    static constexpr auto cspn = F##cspn;         \
    static constexpr auto str = F##str;           \
    static constexpr auto istr = F##istr;         \
    static constexpr auto isalpha = F##isalpha;   \
    static constexpr auto islower = F##islower;   \
    static constexpr auto isupper = F##isupper;   \
    static constexpr auto isdigit = F##isdigit;   \
    static constexpr auto isxdigit = F##isxdigit; \
    static constexpr auto toupper = F##toupper;   \
    static constexpr auto tolower = F##tolower;   \
    static constexpr auto upr = F##upr;           \
    static constexpr auto lwr = F##lwr;           \
    static constexpr auto dbgdup = Dbg_##F##dup;  \
    static constexpr auto reldup = Rel_##F##dup;  \
    static constexpr auto release = F##free;      \
    static constexpr auto index = F##index;       \
    static constexpr auto ins = F##ins;           \
    static constexpr auto del = F##del;           \
    static constexpr auto chrlen = F##chrlen;     \
  }

// Each line creates a struct, such as Utf8Family, whose members are constexpr function pointers,
// so a family that lacks one of the functions fails to compile here. The second argument must be
// the unit type that family's functions take.
FAMILY(Utf8, char);
FAMILY(Utf16, char16_t);
FAMILY(Utf32, char32_t);
FAMILY(Sbcs, unsigned char);
FAMILY(Mbcs, unsigned char);

// ASCII text widened to the family's units.
template <class U>
std::basic_string<U> W(const char* ascii) {
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
  // 16-bit or 32-bit unit.
  std::basic_string<U> s;
  for (; *ascii; ++ascii) s.push_back(U(static_cast<unsigned char>(*ascii)));
  return s;
}

// Keeps the low byte of each unit, which is enough for ASCII results; wider characters could
// compare equal by mistake.
template <class U>
std::string Narrow(const U* s) {
  std::string out;
  for (; *s; ++s) out.push_back(char(*s));
  return out;
}

template <class F>
class AllFamilies : public ::testing::Test {};
using Families = ::testing::Types<Utf8Family, Utf16Family, Utf32Family, SbcsFamily, MbcsFamily>;
TYPED_TEST_SUITE(AllFamilies, Families);

TYPED_TEST(AllFamilies, CountsAndNullSizes) {
  using F = TypeParam;
  using U = typename F::U;
  auto s = W<U>("abcd");
  // len counts characters, size counts units, bytes counts bytes, and bytesz adds one terminator
  // unit. For abcd in 32-bit units that is 4, 4, 16 and 20.
  EXPECT_EQ(F::len(s.c_str()), 4u);
  EXPECT_EQ(F::size(s.c_str()), 4u);
  EXPECT_EQ(F::bytes(s.c_str()), 4u * sizeof(U));
  EXPECT_EQ(F::bytesz(s.c_str()), 5u * sizeof(U));
  // Null is measured like empty text: no bytes, or one unit with the terminator.
  EXPECT_EQ(F::bytes(nullptr), 0u);
  EXPECT_EQ(F::bytesz(nullptr), sizeof(U));
  EXPECT_EQ(F::next(s.c_str()), s.c_str() + 1);
  EXPECT_EQ(F::chrlen(), 1u);
}

TYPED_TEST(AllFamilies, BoundedCopiesAndAppends) {
  using F = TypeParam;
  using U = typename F::U;
  auto src = W<U>("hello");
  U buf[20];

  struct Case {
    uint32_t capacity;
    const char* expected;
  };
  // The capacity includes the terminator, so 3 holds he and 6 is the exact fit for hello. The
  // largest, 16, keeps the guard unit read below inside the 20-unit buffer.
  for (const Case& c : {Case{1, ""}, Case{3, "he"}, Case{6, "hello"}, Case{16, "hello"}}) {
    std::fill(std::begin(buf), std::end(buf), U('#'));
    EXPECT_EQ(F::ncpy(buf, src.c_str(), c.capacity), buf);
    EXPECT_EQ(Narrow(buf), c.expected) << "capacity " << c.capacity;
    EXPECT_EQ(buf[c.capacity], U('#')) << "wrote past capacity " << c.capacity;
  }

  std::fill(std::begin(buf), std::end(buf), U('#'));
  // Capacity 0 writes nothing, not even a terminator.
  EXPECT_EQ(F::ncpy(buf, src.c_str(), 0), buf);
  EXPECT_EQ(buf[0], U('#'));

  F::cpy(buf, W<U>("ab").c_str());
  buf[3] = U('#');
  F::ncat(buf, src.c_str(), 1);  // room 1: only the terminator is rewritten
  EXPECT_EQ(Narrow(buf), "ab");
  EXPECT_EQ(buf[3], U('#'));
  // The count is the room for the appended text and its terminator, not the size of the whole
  // buffer: 4 adds hel and a terminator after ab.
  F::ncat(buf, src.c_str(), 4);
  EXPECT_EQ(Narrow(buf), "abhel");
  F::ncat(buf, src.c_str(), 0);
  EXPECT_EQ(Narrow(buf), "abhel");
  F::cat(buf, W<U>("!").c_str());
  EXPECT_EQ(Narrow(buf), "abhel!");

  // With no room scpy returns null, while ncpy above returns the buffer; callers cannot treat the
  // two alike.
  EXPECT_EQ(F::scpy(buf, src.c_str(), 0), nullptr);
  EXPECT_EQ(F::scpy(buf, src.c_str(), 1), buf);
  EXPECT_EQ(Narrow(buf), "");
  F::scpy(buf, src.c_str(), 3);
  EXPECT_EQ(Narrow(buf), "he");
}

TYPED_TEST(AllFamilies, ComparisonsFoldAsciiLettersToLowerCase) {
  using F = TypeParam;
  using U = typename F::U;
  // Results are exactly -1, 0 or 1. In the last case '_' is 0x5F: it sorts after 'A' at 0x41, but
  // before the folded 'a' at 0x61.
  struct Case {
    const char *a, *b;
    int32_t cmp, icmp;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "abd", -1, -1},
      {"abd", "abc", 1, 1},
      {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},
      {"ABC", "abc", -1, 0},
      {"", "", 0, 0},
      {"", "a", -1, -1},
      // '_' lies between the cases: folding to upper case would order it after 'A'.
      {"_", "A", 1, -1},
  };
  for (const Case& c : cases) {
    auto a = W<U>(c.a), b = W<U>(c.b);
    EXPECT_EQ(F::cmp(a.c_str(), b.c_str()), c.cmp) << c.a << " / " << c.b;
    EXPECT_EQ(F::icmp(a.c_str(), b.c_str()), c.icmp) << c.a << " / " << c.b;
  }

  auto x = W<U>("ABx"), y = W<U>("aby");
  EXPECT_EQ(F::incmp(x.c_str(), y.c_str(), 2), 0);
  // The third unit, x against y, counts only once the limit reaches it.
  EXPECT_EQ(F::incmp(x.c_str(), y.c_str(), 3), -1);
  EXPECT_EQ(F::incmp(x.c_str(), y.c_str(), 0), 0);
  // A limit far beyond the text checks that equal strings end the comparison at their terminators.
  EXPECT_EQ(F::incmp(W<U>("ab").c_str(), W<U>("AB").c_str(), 0xFFFFFFFF), 0);
  EXPECT_EQ(F::ncmp(W<U>("abx").c_str(), W<U>("aby").c_str(), 2), 0);
  EXPECT_EQ(F::ncmp(W<U>("abx").c_str(), W<U>("aby").c_str(), 3), -1);
  EXPECT_EQ(F::ncmp(W<U>("ab").c_str(), W<U>("abc").c_str(), 5), -1);
  EXPECT_EQ(F::ncmp(W<U>("ab").c_str(), W<U>("ab").c_str(), 5), 0);
}

TYPED_TEST(AllFamilies, Searches) {
  using F = TypeParam;
  using U = typename F::U;
  auto empty = W<U>("");
  auto abc = W<U>("abc");
  // Unlike strstr, an empty pattern is not found in empty text, although it is found at the start
  // of non-empty text.
  EXPECT_EQ(F::str(empty.c_str(), empty.c_str()), nullptr);
  EXPECT_EQ(F::str(abc.c_str(), empty.c_str()), abc.c_str());
  EXPECT_EQ(F::str(abc.c_str(), W<U>("bc").c_str()), abc.c_str() + 1);
  EXPECT_EQ(F::str(abc.c_str(), W<U>("cd").c_str()), nullptr);
  EXPECT_EQ(F::str(abc.c_str(), W<U>("B").c_str()), nullptr);
  auto hello = W<U>("xxHeLLo");
  EXPECT_EQ(F::istr(hello.c_str(), W<U>("hello").c_str()), hello.c_str() + 2);
  EXPECT_EQ(F::istr(hello.c_str(), W<U>("helloo").c_str()), nullptr);

  EXPECT_EQ(F::chr(abc.c_str(), 'c'), abc.c_str() + 2);
  EXPECT_EQ(F::chr(abc.c_str(), 'z'), nullptr);
  EXPECT_EQ(F::chr(abc.c_str(), 0), abc.c_str() + 3);

  auto list = W<U>("ab,c");
  // cspn returns a unit offset, or -1 when no character of the set occurs; strcspn would return
  // the full length there.
  EXPECT_EQ(F::cspn(list.c_str(), W<U>(",;").c_str()), 2);
  EXPECT_EQ(F::cspn(list.c_str(), W<U>("c").c_str()), 3);
  EXPECT_EQ(F::cspn(list.c_str(), W<U>("xyz").c_str()), -1);
  EXPECT_EQ(F::cspn(empty.c_str(), W<U>(",").c_str()), -1);
  EXPECT_EQ(F::cspn(list.c_str(), empty.c_str()), -1);
}

TYPED_TEST(AllFamilies, AsciiClassesAndCase) {
  using F = TypeParam;
  using U = typename F::U;
  // Predicates are compared with exactly 1 and 0, so returning some other non-zero value would
  // fail. 0xE9 and 0xC9 are letters in Latin-1 but must not count as such here.
  struct Case {
    uint32_t unit;
    uint32_t alpha, lower, upper, digit, xdigit;
  };
  const Case cases[] = {
      {'a', 1, 1, 0, 0, 1},  {'z', 1, 1, 0, 0, 0}, {'A', 1, 0, 1, 0, 1}, {'Z', 1, 0, 1, 0, 0},
      {'f', 1, 1, 0, 0, 1},  {'g', 1, 1, 0, 0, 0}, {'F', 1, 0, 1, 0, 1}, {'0', 0, 0, 0, 1, 1},
      {'9', 0, 0, 0, 1, 1},  {'@', 0, 0, 0, 0, 0}, {'[', 0, 0, 0, 0, 0}, {0xE9, 0, 0, 0, 0, 0},
      {0xC9, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(F::isalpha(c.unit), c.alpha) << c.unit;
    EXPECT_EQ(F::islower(c.unit), c.lower) << c.unit;
    EXPECT_EQ(F::isupper(c.unit), c.upper) << c.unit;
    EXPECT_EQ(F::isdigit(c.unit), c.digit) << c.unit;
    EXPECT_EQ(F::isxdigit(c.unit), c.xdigit) << c.unit;
  }
  EXPECT_EQ(F::toupper('q'), uint32_t('Q'));
  EXPECT_EQ(F::tolower('Q'), uint32_t('q'));
  EXPECT_EQ(F::toupper(0xE9), 0xE9u);
  EXPECT_EQ(F::toupper('1'), uint32_t('1'));

  auto s = W<U>("MiXed 42_z");
  EXPECT_EQ(Narrow(F::upr(&s[0])), "MIXED 42_Z");
  EXPECT_EQ(Narrow(F::lwr(&s[0])), "mixed 42_z");
}

TYPED_TEST(AllFamilies, IndexInsertDelete) {
  using F = TypeParam;
  using U = typename F::U;
  auto abc = W<U>("abc");
  EXPECT_EQ(F::index(abc.c_str(), 0), abc.c_str());
  EXPECT_EQ(F::index(abc.c_str(), 2), abc.c_str() + 2);
  EXPECT_EQ(F::index(abc.c_str(), 7), abc.c_str() + 3);

  U buf[32] = {};
  F::cpy(buf, W<U>("world").c_str());
  // Inserts in front of the existing text, so the buffer must hold both strings and a terminator:
  // 12 units here.
  EXPECT_EQ(F::ins(buf, W<U>("hello ").c_str()), buf);
  EXPECT_EQ(Narrow(buf), "hello world");
  U empty[8] = {};
  F::ins(empty, W<U>("xy").c_str());
  EXPECT_EQ(Narrow(empty), "xy");

  struct Case {
    uint32_t count;
    const char* left;
  };
  // A count of 5 is more than the three characters present; deletion then stops at the end and
  // leaves empty text.
  for (const Case& c : {Case{0, "abc"}, Case{1, "bc"}, Case{3, ""}, Case{5, ""}}) {
    F::cpy(buf, abc.c_str());
    EXPECT_EQ(F::del(buf, c.count), buf);
    EXPECT_EQ(Narrow(buf), c.left) << "count " << c.count;
  }
}

TYPED_TEST(AllFamilies, DuplicatesAreTrackedBlocks) {
  using F = TypeParam;
  using U = typename F::U;
  auto s = W<U>("copy me");
  // Counting from this baseline keeps blocks that are already live from affecting the checks.
  uint32_t before = SvcGetGlobalDataEx()->memoryLiveCount;

  U* rel = F::reldup(s.c_str());
  U* dbg = F::dbgdup("some/dir/caller.cpp", 77, s.c_str());
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(dbg, nullptr);
  EXPECT_NE(rel, s.c_str());
  EXPECT_EQ(F::cmp(rel, s.c_str()), 0);
  EXPECT_EQ(F::cmp(dbg, s.c_str()), 0);
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, before + 2);

  uint32_t size = 0;
  EXPECT_EQ(SvcGetMemorySize(rel, &size), 0u);
  // Seven characters and the terminator make eight units.
  EXPECT_EQ(size, 8u * sizeof(U));
  char description[64];
  EXPECT_EQ(SvcGetMemoryDescription(dbg, sizeof description, description, nullptr), 0u);
  EXPECT_STREQ(description, "Sup: Dup String");
  // The pointer to the block's header sits in the slot right before the user data, so stepping
  // back by one pointer reaches it. A change to that layout must be made here and for relHeader
  // too.
  auto* header =
      *reinterpret_cast<_tagSYSMEM_HDR**>(reinterpret_cast<char*>(dbg) - sizeof(_tagSYSMEM_HDR*));
  EXPECT_EQ(header->line, 77u);
  auto* relHeader =
      *reinterpret_cast<_tagSYSMEM_HDR**>(reinterpret_cast<char*>(rel) - sizeof(_tagSYSMEM_HDR*));
  // The release variant gets no caller position, so its line is 0, while the debug variant stores
  // the 77 passed in.
  EXPECT_EQ(relHeader->line, 0u);

  EXPECT_EQ(F::release(rel), 0u);
  EXPECT_EQ(F::release(dbg), 0u);
  EXPECT_EQ(F::release(nullptr), 0u);
  // Back at the baseline: both copies were released, and freeing null changed nothing.
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, before);
}

// ---------------------------------------------------------------------------
// Multi-unit characters and ordering, family by family.

TEST(Utf8Family, CharacterSizeComesFromTheLeadByteAlone) {
  struct Case {
    unsigned char lead;
    uint32_t size;
  };
  // The values sit at the edges of the lead-byte ranges, including five-byte and six-byte leads.
  // Continuation bytes, 0xFE and 0xFF count as one byte, so a walk over malformed text still moves
  // forward.
  const Case cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2},
                        {0xDF, 2}, {0xE0, 3}, {0xE4, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4},
                        {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 1}, {0xFF, 1}};
  for (const Case& c : cases) {
    // Only the terminator follows the lead, so chrsize reports the announced size even when those
    // bytes are not there.
    const char s[2] = {char(c.lead), 0};
    EXPECT_EQ(Utf8chrsize(s), c.size) << std::hex << unsigned(c.lead);
  }
}

TEST(Utf8Family, CountsCharactersBytesAndColumns) {
  struct Case {
    const char* text;
    uint32_t len, size, dsplen;
  };
  const Case cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC", 3, 6, 3},     // a, e acute, euro sign
      {"\xE4\xB8\x80\xE4\xB8\x81", 2, 6, 4},  // two CJK ideographs
      {"\xE3\x80\x80", 1, 3, 1},              // ideographic space U+3000
      {"\xEF\xBC\x81", 1, 3, 1},              // fullwidth exclamation mark U+FF01
      {"\xEA\xB0\x80", 1, 3, 2},              // Hangul syllable U+AC00
      {"\xF0\xA0\x80\x80", 1, 4, 2},          // U+20000
      {"\x80\xBF", 2, 2, 2},                  // stray continuation bytes
      {"a\xE4", 2, 2, 2},                     // lead cut short by the terminator
      {"\xF0\x9F\x98", 1, 3, 1},              // four-byte lead with two bytes left
      {"\xFF\xFE", 2, 2, 2},
  };
  // The first case has three characters in 1 + 2 + 3 = 6 bytes and three columns; the two
  // ideographs take 6 bytes but four columns.
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8len(c.text), c.len) << c.text;
    EXPECT_EQ(Utf8size(c.text), c.size) << c.text;
    EXPECT_EQ(Utf8dsplen(c.text), c.dsplen) << c.text;
  }
  const char cut[] = "a\xE4";
  // The lead 0xE4 announces three bytes; a plain step of three would jump over the terminator and
  // out of the array.
  EXPECT_EQ(Utf8next(cut + 1), cut + 2);  // stops at the terminator
}

TEST(Utf8Family, CopiesNeverSplitACharacter) {
  const char* text = "a\xE2\x82\xAC";  // a, euro sign
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // After a, two bytes are left and the euro sign needs three plus a terminator, so it is dropped
  // whole.
  Utf8ncpy(buf, text, 3);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(buf[2], '#');
  Utf8ncpy(buf, text, 5);
  EXPECT_STREQ(buf, text);

  char cat[8] = "x";
  // Room 4 takes a, but not the euro sign as well: 1 + 3 + 1 bytes would be needed.
  Utf8ncat(cat, text, 4);
  EXPECT_STREQ(cat, "xa");
  // scpy counts characters, terminator included: 3 copies the euro sign and a, five bytes in all
  // with the terminator. The same count given to ncpy means three bytes.
  Utf8scpy(buf,
           "\xE2\x82\xAC"
           "ab",
           3);
  EXPECT_STREQ(buf,
               "\xE2\x82\xAC"
               "a");

  // A lead announcing more bytes than remain stops at the terminator.
  char cut[8];
  std::memset(cut, '#', sizeof cut);
  Utf8ncpy(cut, "a\xF0", 8);
  EXPECT_STREQ(cut, "a\xF0");
}

TEST(Utf8Family, OrdersBytesAsSigned) {
  // As a signed byte 0xC3 is -61, below 'a' at 97; the unsigned families see 195 and order it
  // after. Text sorted by one family is therefore not in order for another.
  EXPECT_EQ(Utf8cmp("\xC3\xA9", "a"), -1);
  EXPECT_EQ(Sbcscmp(reinterpret_cast<const unsigned char*>("\xC3\xA9"),
                    reinterpret_cast<const unsigned char*>("a")),
            1);
  EXPECT_EQ(Mbcscmp(reinterpret_cast<const unsigned char*>("\xC3\xA9"),
                    reinterpret_cast<const unsigned char*>("a")),
            1);
  EXPECT_EQ(Utf16cmp(u"\u00E9", u"a"), 1);
  // Whole code points are compared here. By UTF-16 units the order would be reversed, since the
  // pair starts with 0xD83D, below 0xFFFF.
  EXPECT_EQ(Utf32cmp(U"\U0001F600", U"\uFFFF"), 1);
  // Multi-byte characters compare unchanged under folding (0x89 < 0xA9 signed too).
  EXPECT_EQ(Utf8icmp("\xC3\x89", "\xC3\xA9"), -1);
}

TEST(Utf8Family, CharacterCountsAndUnitCountsDiffer) {
  // ncmp counts characters of the first string, incmp counts bytes.
  EXPECT_EQ(Utf8ncmp("\xE2\x82\xACx", "\xE2\x82\xACy", 1), 0);
  // Two characters are four bytes here, so ncmp with 2 and incmp with 4 both reach x against y.
  EXPECT_EQ(Utf8ncmp("\xE2\x82\xACx", "\xE2\x82\xACy", 2), -1);
  EXPECT_EQ(Utf8incmp("\xE2\x82\xACx", "\xE2\x82\xACy", 3), 0);
  EXPECT_EQ(Utf8incmp("\xE2\x82\xACx", "\xE2\x82\xACy", 4), -1);
  // The second string ending inside the first one's character: the signed
  // byte 0x82 orders before its terminator.
  EXPECT_EQ(Utf8ncmp("\xE2\x82\xAC", "\xE2", 1), -1);
}

TEST(Utf8Family, SearchesStartOnlyAtCharacterBoundaries) {
  const char* euro = "\xE2\x82\xAC";
  // The bytes do occur inside the euro sign, but the search steps by whole characters and does not
  // look there.
  EXPECT_EQ(Utf8str(euro, "\x82\xAC"), nullptr);
  EXPECT_EQ(Utf8chr(euro, 0x82), nullptr);
  const char* mixed = "a\xE2\x82\xAC";
  // chr compares one byte, so a lead byte finds the character it starts.
  EXPECT_EQ(Utf8chr(mixed, 0xE2), mixed + 1);
  EXPECT_EQ(Utf8chr(mixed, 0x161), mixed);  // the low byte is 'a'

  const char* text =
      "a\xE2\x82\xAC"
      "b";
  EXPECT_EQ(Utf8cspn(text, "\xE2\x82\xAC"), 1);
  // The offset is in bytes, 1 + 3, not the character position 2.
  EXPECT_EQ(Utf8cspn(text, "b"), 4);
  EXPECT_EQ(Utf8cspn(text, "\xE2\x82\xAD"), -1);  // same lead, other character
  // T matches t, but 0xC3 0x89 against 0xC3 0xA9 does not: folding covers ASCII letters only.
  EXPECT_EQ(Utf8istr("x\xC3\x89T\xC3\xA9", "\xC3\xA9t"), nullptr);
  EXPECT_EQ(Utf8istr("x\xC3\xA9T", "\xC3\xA9t"), Utf8index("x\xC3\xA9T", 1));
}

TEST(Utf8Family, CaseMappingLeavesMultiByteCharactersAlone) {
  char street[] =
      "Stra\xC3\x9F"
      "e";
  // Works in place and returns the same buffer, so the lwr call below starts from this upper-case
  // text.
  EXPECT_STREQ(Utf8upr(street),
               "STRA\xC3\x9F"
               "E");
  EXPECT_STREQ(Utf8lwr(street),
               "stra\xC3\x9F"
               "e");
  EXPECT_EQ(Utf8isalpha(0xE9), 0u);
  EXPECT_EQ(Utf8isalpha(0x141), 1u);  // the low byte is 'A'
}

TEST(Utf8Family, EditsStepByCharacters) {
  char buf[32] =
      "\xE2\x82\xAC"
      "ab";
  // Positions and counts are in characters: index 1 is byte 3, and deleting one character removes
  // all three bytes of the euro sign.
  EXPECT_EQ(Utf8index(buf, 1), buf + 3);
  Utf8del(buf, 1);
  EXPECT_STREQ(buf, "ab");
  Utf8ins(buf, "\xC3\xA9");
  EXPECT_STREQ(buf,
               "\xC3\xA9"
               "ab");
}

TEST(Utf16Family, SurrogatePairIsOneCharacter) {
  // The pair encodes U+1F600: one character, two units, four bytes, and six bytes with the
  // terminator.
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(Utf16chrsize(pair), 2u);
  EXPECT_EQ(Utf16len(pair), 1u);
  EXPECT_EQ(Utf16size(pair), 2u);
  EXPECT_EQ(Utf16bytes(pair), 4u);
  EXPECT_EQ(Utf16bytesz(pair), 6u);
  EXPECT_EQ(Utf16bytes(nullptr), 0u);
  EXPECT_EQ(Utf16bytesz(nullptr), 2u);

  // A high surrogate takes whatever follows; a lone low surrogate is alone.
  const char16_t odd[] = {0xD800, 0x41, 0xDC00, 0x42, 0};
  // 0xD800 and 0x41 form the first character, 0xDC00 the second and 0x42 the third.
  EXPECT_EQ(Utf16len(odd), 3u);
  const char16_t cut[] = {0x41, 0xD800, 0};
  EXPECT_EQ(Utf16len(cut), 2u);
  // The high surrogate would take two units, but the step stops at the terminator.
  EXPECT_EQ(Utf16next(cut + 1), cut + 2);

  EXPECT_EQ(Utf16dsplen(u"\u4E00\u4E01a"), 5u);
  EXPECT_EQ(Utf16dsplen(u"\u3000"), 1u);
  const char16_t wide[] = {0xD840, 0xDC00, 0};  // U+20000
  EXPECT_EQ(Utf16dsplen(wide), 2u);
}

TEST(Utf16Family, CopiesAndSearchesKeepPairsWhole) {
  const char16_t text[] = {0x41, 0xD83D, 0xDE00, 0x42, 0};
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), char16_t('#'));
  Utf16ncpy(buf, text, 3);  // the pair does not fit in the two remaining units
  EXPECT_EQ(buf[0], 0x41);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], u'#');
  // An exact fit: one unit for A, two for the pair and one for the terminator.
  Utf16ncpy(buf, text, 4);
  EXPECT_EQ(Utf16size(buf), 3u);

  // A high surrogate finds the pair it starts; the low one is passed over with its pair, as it is
  // in the str search below.
  EXPECT_EQ(Utf16chr(text, 0xD83D), text + 1);
  EXPECT_EQ(Utf16chr(text, 0xDE00), nullptr);    // inside the pair
  EXPECT_EQ(Utf16chr(text, 0x10042), text + 3);  // low 16 bits
  EXPECT_EQ(Utf16isalpha(0x10041), 1u);
  EXPECT_EQ(Utf16isalpha(0x00E9), 0u);
  EXPECT_EQ(Utf16index(text, 2), text + 3);

  const char16_t lowOnly[] = {0xDE00, 0};
  EXPECT_EQ(Utf16str(text, lowOnly), nullptr);
}

TEST(Utf32Family, WideRangeBoundaries) {
  struct Case {
    char32_t cp;
    uint32_t width;
  };
  // Most range ends appear with the value just past them, such as 0x9FA5 and 0x9FA6, so moving a
  // limit by one fails here. The last value lies outside Unicode and still gets one column.
  const Case cases[] = {
      {0x41, 1},    {0x10FF, 1},     {0x1100, 2},  {0x1159, 2},  {0x115A, 1},  {0x115F, 2},
      {0x3000, 1},  {0x3001, 2},     {0x303E, 2},  {0x303F, 1},  {0x4E00, 2},  {0x9FA5, 2},
      {0x9FA6, 1},  {0xD7A3, 2},     {0xD7A4, 1},  {0xFE53, 1},  {0xFF01, 1},  {0x20000, 2},
      {0x2A6D7, 2}, {0x2FFFD, 2},    {0x2FFFE, 1}, {0x30000, 2}, {0x3FFFD, 2}, {0x3FFFE, 1},
      {0x1F600, 1}, {0xFFFFFF80, 1},
  };
  for (const Case& c : cases) {
    const char32_t s[2] = {c.cp, 0};
    EXPECT_EQ(Utf32chrdsp(s), c.width) << std::hex << uint32_t(c.cp);
  }
  EXPECT_EQ(Utf32isalpha(0x10041), 0u);  // no masking in 32 bits
}

// Long ASCII runs are counted a word at a time; every start offset and a
// multi-byte character or malformed lead at every position must still count
// exactly as one character per step.
TEST(Utf8Length, AsciiRunsAtEveryAlignment) {
  const std::string tails[] = {"", "\xC3\xA9", "\xE2\x82\xAC", "\xE0ab"};
  // Eight-byte alignment makes offset equal to the address modulo 8, so the loop covers all eight
  // starting positions within a word.
  alignas(8) char buffer[96];
  for (const std::string& tail : tails) {
    for (size_t offset = 0; offset < 8; ++offset) {
      // Up to 39 letters make runs from none to several words long, which moves the tail through
      // each position of a word.
      for (size_t ascii = 0; ascii < 40; ++ascii) {
        std::string text = std::string(ascii, 'x') + tail + "yz";
        ASSERT_LT(offset + text.size() + 1, sizeof buffer);
        // Copies the terminator too. Bytes of an earlier, longer text may remain after it, so a
        // count that runs past the terminator can show up as too large.
        std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
        // The tail counts as one character and yz as two: five x, an e acute and yz make 8.
        const uint32_t expected = uint32_t(ascii) + (tail.empty() ? 0 : 1) + 2;
        EXPECT_EQ(Utf8len(buffer + offset), expected) << offset << " " << ascii << " " << tail;
      }
    }
  }
}

}  // namespace

// Message catalogues: loading by group and language, the markers of the
// lookups, damaged files, reloads and the catalogues the build stages.
#include "sup/trace/message_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win_path.h"
#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/trace/error_message.h"
#include "sup/trace/language.h"
#include "sup/trace/message_text.h"
#include "support/catalogue_file.h"

namespace {

constexpr uint32_t kGroup = 42;
// The group goes in the upper 16 bits and the index in the lower: Id(1) is 42 << 16 | 1 =
// 0x2A0001.
constexpr uint32_t Id(uint32_t index) { return kGroup << 16 | index; }

// Static 0-2 (3 missing, count 4), loadable 0 and 2 (1 missing, count 3).
CatalogueFile English() {
  CatalogueFile file;
  file.languages.push_back({"eng",
                            {{0, "zero"},
                             {1, "one"},
                             {2, "made by $prefix$"},
                             {0x8000, "lazy zero"},
                             {0x8002, "lazy two by $prefix$"}}});
  // Raising the count above the three texts gives index 3 a table entry without a text. That
  // separates "*BADMID*" (index 3, inside the table) from "*MAXMID*" (index 4, past it).
  file.staticCount = 4;
  return file;
}

// English stays the first entry and so serves as the fallback for languages the file lacks. The
// German entry leaves out index 2 and loadable 2 to show that single gaps are not filled from
// English.
CatalogueFile EnglishAndGerman() {
  CatalogueFile file = English();
  file.languages.push_back({"GER", {{0, "null"}, {1, "eins"}, {0x8000, "faul null"}}});
  return file;
}

// The buffer holds no terminator of its own, so the returned string relies on the one the call
// writes. Do not use this with size 0, where nothing is written.
std::string Loadable(uint32_t id, uint32_t size = 256) {
  std::vector<char> buffer(size + 1, 'x');
  EXPECT_EQ(SvcGetLoadableMessage(id, size, buffer.data()), SVC_OK);
  return buffer.data();
}

std::string InLanguage(uint32_t language, uint32_t id) {
  // The "x" tells a call that wrote nothing from one that wrote an empty text.
  char buffer[256] = "x";
  EXPECT_EQ(SvcGetLanguageMessage(language, id, sizeof buffer, buffer), SVC_OK);
  return buffer;
}

class MessageCatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CatalogueLibrary::Start(); }
  static void TearDownTestSuite() { CatalogueLibrary::Stop(); }

  void SetUp() override {
    ASSERT_EQ(CatalogueLibrary::Started(), SVC_OK);
    SvcSetLanguage("eng");
  }
  // A test may have loaded the group several times, and each unload drops one reference, so
  // unloading repeats until the control block is gone. Otherwise the next test would find the old
  // texts.
  void TearDown() override {
    SvcSetLanguage("eng");
    while (PrvGetMessageControl(kGroup)) SvcUnloadMessage(kGroup);
  }

  // Replaces the file under the one name these tests share, then loads it. If the group is already
  // loaded, the load adds a reference.
  static uint32_t Load(const CatalogueFile& file) {
    CatalogueLibrary::Write("ktxxxtst.msg", file.Build());
    return SvcLoadMessage(kGroup, "xxxtst");
  }
};

// The rows show which marker wins. Id(0xFFFF) has bit 15 set, so it is "*NOTSTC*" although its
// index is also past the count. 0x1000000 is group 256, outside the range a load accepts, while
// group 43 is merely not loaded; both give "*BADGRP*".
TEST_F(MessageCatalogueTest, StaticLookupsGiveTextsOrMarkers) {
  ASSERT_EQ(Load(English()), SVC_OK);
  const struct {
    uint32_t id;
    const char* text;
  } rows[] = {
      {0, ""},
      {Id(0), "zero"},
      {Id(1), "one"},
      {Id(2), "made by kt"},  // expanded at load
      {Id(3), "*BADMID*"},
      {Id(4), "*MAXMID*"},  // the static count
      {Id(0xFFFF), "*NOTSTC*"},
      {Id(0x8000 | 3), "*NOTSTC*"},
      {0x1000000, "*BADGRP*"},
      {0x0001, "*BADGRP*"},  // group 0
      {43u << 16 | 1, "*BADGRP*"},
  };
  for (const auto& row : rows)
    EXPECT_STREQ(SvcGetMessagePtr(row.id), row.text) << std::hex << row.id;
}

// The loadable count is 3, so 0x8003 is past the end while 0x8001 is an entry without a text.
// Macros are expanded on this path too. A size includes the terminator: 5 bytes give "lazy" and 4
// give "*MA".
TEST_F(MessageCatalogueTest, LoadableLookupsReadTheFile) {
  ASSERT_EQ(Load(English()), SVC_OK);
  const struct {
    uint32_t id;
    uint32_t size;
    const char* text;
  } rows[] = {
      {Id(0x8000), 256, "lazy zero"},
      {Id(0x8002), 256, "lazy two by kt"},
      {Id(0x8002), 5, "lazy"},        // cut to the buffer
      {Id(1), 256, "one"},            // a static id gives its static text
      {Id(0x8001), 256, "*BADMID*"},  // table entry 0
      {Id(0x8003), 256, "*MAXMID*"},
      {Id(3), 256, "*MAXMID*"},  // static ids are held against the loadable count too
      {Id(0x8003), 4, "*MA"},    // markers are cut as well
      {0x1000000 | 0x8000, 256, "*BADGRP*"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Loadable(row.id, row.size), row.text) << std::hex << row.id << " size " << row.size;
  // Size 0 writes nothing.
  char untouched = 'x';
  EXPECT_EQ(SvcGetLoadableMessage(Id(0x8000), 0, &untouched), SVC_OK);
  EXPECT_EQ(untouched, 'x');
}

// A catalogue still loaded when Basic Services stop must not be left
// pointing into freed memory for the next start-up of the process (the
// address sanitizer reports it otherwise).
TEST_F(MessageCatalogueTest, ACatalogueLeftLoadedDoesNotOutliveTheLibrary) {
  ASSERT_EQ(Load(English()), SVC_OK);
  // Stopping with the group still loaded is the case under test. The library must be started again
  // before the test ends, because TearDown and the later tests need it.
  CatalogueLibrary::Stop();
  EXPECT_EQ(PrvGetMessageControl(kGroup), nullptr);
  CatalogueLibrary::Start();
  ASSERT_EQ(CatalogueLibrary::Started(), SVC_OK);
  // A stale pointer could still read "zero" by luck, so the old text must not come back before the
  // group is loaded again.
  EXPECT_STRNE(SvcGetMessagePtr(Id(0)), "zero");
  ASSERT_EQ(Load(English()), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(0)), "zero");
}

// A missing file leaves the group unloaded, so its lookups give "*BADGRP*". Group numbers 0 and
// 256 are refused as bad arguments instead.
TEST_F(MessageCatalogueTest, MissingFileGives29) {
  EXPECT_EQ(SvcLoadMessage(kGroup, "nofile"), SVC_CATALOGUE_NOT_OPEN);
  EXPECT_STREQ(SvcGetMessagePtr(Id(0)), "*BADGRP*");
  EXPECT_EQ(SvcLoadMessage(0, "xxxtst"), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcLoadMessage(256, "xxxtst"), SVC_BAD_ARGUMENT);
}

// "xxxtstextra" is cut to "xxxtst" and so opens ktxxxtst.msg.
TEST_F(MessageCatalogueTest, NameIsCutToSixCharacters) {
  CatalogueLibrary::Write("ktxxxtst.msg", English().Build());
  ASSERT_EQ(SvcLoadMessage(kGroup, "xxxtstextra"), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
}

// A second load of a loaded group counts a reference: two loads need two unloads before the texts
// go away. Unloading accepts a group that is not loaded or is out of range, unlike loading.
TEST_F(MessageCatalogueTest, ReferencesKeepTheGroupLoaded) {
  ASSERT_EQ(Load(English()), SVC_OK);
  ASSERT_EQ(SvcLoadMessage(kGroup, "xxxtst"), SVC_OK);
  EXPECT_EQ(PrvGetMessageControl(kGroup)->references, 2u);
  SvcUnloadMessage(kGroup);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
  SvcUnloadMessage(kGroup);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "*BADGRP*");
  EXPECT_EQ(SvcUnloadMessage(kGroup), SVC_OK);  // not loaded: ignored
  EXPECT_EQ(SvcUnloadMessage(300), SVC_OK);
}

// Damaged files are refused before anything is read beyond them (the
// sanitizer build shows any read outside a buffer).
TEST_F(MessageCatalogueTest, DamagedFilesAreRefused) {
  struct Row {
    const char* what;
    void (*damage)(std::vector<char>&);
  };
  const Row rows[] = {
      {"shorter than the header", [](std::vector<char>& b) { b.resize(1000); }},
      {"empty", [](std::vector<char>& b) { b.clear(); }},
      {"cut inside the text area",
       [](std::vector<char>& b) {
         // Header and offsets stay consistent here; only the length of the file contradicts them.
         b.resize(CatalogueFile::Header(b)->language[0].staticArea + 5);
       }},
      {"static table beyond the end",
       [](std::vector<char>& b) {
         // Four entries of four bytes from 0xFFFFFFF0 end at exactly 2^32, which is 0 in 32-bit
         // arithmetic. The count in the next row does the same: 0x40000000 * 4 is 2^32. The bounds
         // checks must therefore not wrap.
         CatalogueFile::Header(b)->language[0].staticTable = 0xFFFFFFF0;
       }},
      {"static count beyond the file",
       [](std::vector<char>& b) { CatalogueFile::Header(b)->staticCount = 0x40000000; }},
      {"text area beyond the end",
       [](std::vector<char>& b) { CatalogueFile::Header(b)->language[0].staticSize = b.size(); }},
      {"text area offset wraps",
       [](std::vector<char>& b) { CatalogueFile::Header(b)->language[0].staticArea = 0xFFFFFFFF; }},
  };
  for (const Row& row : rows) {
    // Built anew for each row, so that one damage at a time is tested.
    std::vector<char> bytes = English().Build();
    row.damage(bytes);
    CatalogueLibrary::Write("ktxxxtst.msg", bytes);
    // The rows need only some failure, not a particular status. What matters is that a refused
    // load registers nothing and the group still reads as not loaded.
    EXPECT_NE(SvcLoadMessage(kGroup, "xxxtst"), SVC_OK) << row.what;
    EXPECT_EQ(PrvGetMessageControl(kGroup), nullptr) << row.what;
    EXPECT_STREQ(SvcGetMessagePtr(Id(0)), "*BADGRP*") << row.what;
  }
}

// Damage to a single text must not fail the whole load, unlike damage to a table or an area. The
// bad entries turn into markers and their neighbours stay readable.
TEST_F(MessageCatalogueTest, BadTextOffsetsGiveBadmidAndSpareTheRest) {
  std::vector<char> bytes = English().Build();
  // This reference points into bytes, so the vector must not be resized while it is in use. Put32
  // changes values in place.
  _tagMSGLANG& eng = CatalogueFile::Header(bytes)->language[0];
  // Entry 0 points past the area; the area loses its last byte, so that
  // the last text (2) is no longer terminated inside it.
  CatalogueFile::Put32(bytes, eng.staticTable, eng.staticSize + 7);
  eng.staticSize -= 1;
  // A loadable offset far outside the file.
  CatalogueFile::Put32(bytes, eng.loadableTable, 0x7FFFFFFF);
  CatalogueLibrary::Write("ktxxxtst.msg", bytes);
  ASSERT_EQ(SvcLoadMessage(kGroup, "xxxtst"), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(0)), "*BADMID*");
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
  EXPECT_STREQ(SvcGetMessagePtr(Id(2)), "*BADMID*");
  EXPECT_EQ(Loadable(Id(0x8000)), "");  // the read fails: empty
}

// The fallback works for a whole language, not for one text: German lacks index 2 and gives
// "*BADMID*", not the English text. It is not "*MAXMID*", because the count stands in the file
// header and holds for both languages.
TEST_F(MessageCatalogueTest, LanguageEntryFollowsTheCurrentLanguage) {
  ASSERT_EQ(SvcSetLanguage("ger"), SVC_OK);
  ASSERT_EQ(Load(EnglishAndGerman()), SVC_OK);  // code matched without case
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "eins");
  EXPECT_STREQ(SvcGetMessagePtr(Id(2)), "*BADMID*");
  EXPECT_EQ(Loadable(Id(0x8000)), "faul null");
  SvcUnloadMessage(kGroup);

  // Without an entry for the language, the first entry's texts.
  ASSERT_EQ(SvcSetLanguage("fre"), SVC_OK);
  ASSERT_EQ(Load(EnglishAndGerman()), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
}

// A language change loads new storage for the group, but callers may still hold pointers from
// SvcGetMessagePtr. Going there and back checks that two replacements in a row keep the first
// storage alive.
TEST_F(MessageCatalogueTest, LanguageChangeReloadsAndEarlierPointersStayValid) {
  ASSERT_EQ(Load(EnglishAndGerman()), SVC_OK);
  const char* before = SvcGetMessagePtr(Id(1));
  ASSERT_STREQ(before, "one");

  ASSERT_EQ(SvcSetLanguage("ger"), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "eins");
  EXPECT_STREQ(before, "one");  // the replaced storage lives until the unload
  ASSERT_EQ(SvcSetLanguage("eng"), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
  EXPECT_STREQ(before, "one");
}

TEST_F(MessageCatalogueTest, FailedReloadKeepsThePreviousTexts) {
  ASSERT_EQ(Load(EnglishAndGerman()), SVC_OK);
  // The open file is cut behind the library's back.
  std::vector<char> bytes = EnglishAndGerman().Build();
  // The header stays whole, but the tables and texts behind it are gone, so the reload fails after
  // the header.
  bytes.resize(sizeof(_tagMSGHDR) + 8);
  CatalogueLibrary::Write("ktxxxtst.msg", bytes);
  // The language change itself succeeds even though the catalogue could not follow it.
  ASSERT_EQ(SvcSetLanguage("ger"), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
  EXPECT_EQ(Loadable(Id(0x8000)), "");  // beyond the file's end now
}

// The current language stays "eng" throughout. The German texts come from the open file and leave
// the loaded ones alone, and macros are expanded here as well.
TEST_F(MessageCatalogueTest, OtherLanguagesAreReadFromTheFile) {
  ASSERT_EQ(Load(EnglishAndGerman()), SVC_OK);
  uint32_t german = 0, english = 0, french = 0;
  ASSERT_EQ(SvcGetLanguageIdFromName("ger", &german), SVC_OK);
  ASSERT_EQ(SvcGetLanguageIdFromName("eng", &english), SVC_OK);
  ASSERT_EQ(SvcGetLanguageIdFromName("fre", &french), SVC_OK);
  EXPECT_EQ(InLanguage(german, Id(1)), "eins");
  EXPECT_EQ(InLanguage(german, Id(2)), "*BADMID*");
  EXPECT_EQ(InLanguage(german, Id(9)), "*MAXMID*");
  EXPECT_EQ(InLanguage(english, Id(2)), "made by kt");
  EXPECT_EQ(InLanguage(french, Id(1)), "one");  // not in the file: entry 0
  EXPECT_EQ(InLanguage(german, 0x1000000), "*BADGRP*");
}

// Static texts live in memory and outlast the file. Whatever needs the file gives a marker
// instead: "*NOTDYN*" for a loadable text, "*BADGRP*" for another language (4 is "ger"). Closing
// twice is allowed.
TEST_F(MessageCatalogueTest, ClosedFileKeepsStaticTexts) {
  ASSERT_EQ(Load(EnglishAndGerman()), SVC_OK);
  ASSERT_EQ(SvcCloseMessageFile(kGroup), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");
  EXPECT_EQ(Loadable(Id(0x8000)), "*NOTDYN*");
  EXPECT_EQ(InLanguage(4, Id(1)), "*BADGRP*");
  ASSERT_EQ(SvcSetLanguage("ger"), SVC_OK);
  EXPECT_STREQ(SvcGetMessagePtr(Id(1)), "one");  // no file to reload from
  EXPECT_EQ(SvcCloseMessageFile(kGroup), SVC_OK);
}

// The catalogues of the staged tree, built from resource/eng/*.txt: every
// status code the library names has its own text, and the texts that code
// builds on come out as written.
TEST_F(MessageCatalogueTest, StagedCataloguesCoverTheLibrarysIds) {
  // Saves the resource path of the test library, because SvcSetResourceDirPath replaces it while
  // loading the staged catalogues.
  char own[4096];
  SvcGetPathMap(PATHRESOURCE, sizeof own, own);
  const std::string staged = platform::ToWindowsPath(KT_STAGE_DIR "/resource");
  ASSERT_EQ(SvcSetResourceDirPath(staged.c_str()), SVC_OK);
  // Put back at once, so that the staged tree does not remain the resource directory for later
  // tests. The catalogues already loaded are not affected.
  SvcSetPathMap(PATHRESOURCE, own);
  // Group 40 (0x28) holds the general texts and group 41 the status texts, indexed by status code.
  ASSERT_NE(PrvGetMessageControl(40), nullptr);

  const uint32_t codes[] = {SVC_OK,
                            SVC_END_OF_ENUM,
                            SVC_NOT_INITIALISED,
                            SVC_BAD_HANDLE,
                            SVC_WRONG_HANDLE_TYPE,
                            SVC_HANDLE_TABLE_FULL,
                            SVC_HANDLE_READY,
                            SVC_HANDLE_NOT_READY,
                            SVC_NOT_TRACKED,
                            SVC_NOT_FOUND_IN_LIST,
                            SVC_OUT_OF_MEMORY,
                            SVC_POOL_NOT_RUNNING,
                            SVC_WORK_CANCELLED,
                            SVC_NO_WILDCARD_MATCH,
                            SVC_CATALOGUE_NOT_OPEN,
                            SVC_BAD_ARGUMENT,
                            SVC_NOT_FOUND,
                            SVC_QUEUE_ABORTED,
                            SVC_END_OF_DATA,
                            SVC_TEXT_TOO_LONG,
                            SVC_NOT_SUPPORTED,
                            SVC_OS_FAILURE,
                            SVC_NOT_A_NUMBER,
                            SVC_UNRECOGNISED_VOLUME,
                            SVC_TIMEOUT,
                            SVC_BAD_UTF8,
                            15u,
                            16u,
                            17u,
                            18u,
                            19u,
                            20u,
                            21u,
                            99u,
                            102u,
                            171u,
                            200u,
                            45u,
                            47u,
                            54u,
                            57u};
  for (uint32_t code : codes) {
    // A leading "*" means that the lookup gave a marker, so the code has no text.
    // SvcGetErrorMessage must give the same text as the direct lookup.
    const char* text = SvcGetMessagePtr(41u << 16 | code);
    EXPECT_NE(text[0], '*') << "status " << code << ": " << text;
    EXPECT_STREQ(SvcGetErrorMessage(code), text) << code;
  }
  // A status without a text falls back to index 0x4C of group 40.
  EXPECT_STREQ(SvcGetErrorMessage(9999), SvcGetMessagePtr(0x28004C));
  EXPECT_STREQ(SvcGetErrorMessage(9999), "Unknown error");

  // An empty text passes this check, as its first character is the terminator; 0x28000F is such a
  // text.
  for (uint32_t id = 0x28000F; id <= 0x28001F; ++id)
    EXPECT_NE(SvcGetMessagePtr(id)[0], '*') << std::hex << id;
  for (uint32_t id = 0x280029; id <= 0x28004F; ++id) {
    if (id == 0x280049) continue;
    EXPECT_NE(SvcGetMessagePtr(id)[0], '*') << std::hex << id;
  }
  // The lookups do not format, so placeholders such as %lu and the leading and trailing spaces
  // must come through unchanged for the callers that use them.
  const struct {
    uint32_t id;
    const char* text;
  } rows[] = {
      {0x280006, "all"},
      {0x28000F, ""},
      {0x280029, "%lu second"},
      {0x280032, "%lu weeks"},
      {0x280033, "\\\\.\\ktHarddisk%luPartition%lu"},
      {0x280037, " (removed)"},
      {0x28004A, "Error "},
      {0x28004B, ": "},
      {0x280054, "ktwinsvc.exe"},
      {0x28001F, "ktdetect.ini"},
  };
  for (const auto& row : rows)
    EXPECT_STREQ(SvcGetMessagePtr(row.id), row.text) << std::hex << row.id;

  // Bit 15 selects the loadable text for the same status. rfind with position 0 tests whether the
  // text starts with the given words.
  EXPECT_EQ(Loadable(41u << 16 | 0x8000 | SVC_CATALOGUE_NOT_OPEN).rfind("A message catalogue", 0),
            0u);

  // TearDown unloads group 42 only, so these two groups are released here.
  SvcUnloadMessage(41);
  SvcUnloadMessage(40);
}

}  // namespace

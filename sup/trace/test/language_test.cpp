// The language table, the current language and its start-up choice.
#include "sup/trace/language.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"
#include "support/catalogue_file.h"

namespace {

// Runs in the library's Basic Services, so the language and macro
// sub-steps of start-up have run.
class LanguageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CatalogueLibrary::Start(); }
  static void TearDownTestSuite() { CatalogueLibrary::Stop(); }
  void SetUp() override {
    ASSERT_EQ(CatalogueLibrary::Started(), SVC_OK);
    // PrvInitLanguage reads the command line and the profile key, so both are emptied before it
    // runs. Each test then starts with "eng", whatever the test before it left behind.
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    SetProfileLanguage(nullptr);
    ASSERT_EQ(PrvInitLanguage(), SVC_OK);
  }
  void TearDown() override {
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    SetProfileLanguage(nullptr);
    SvcSetLanguage("eng");
  }

  // Null is stored as an empty value, which start-up answers with "eng". A failed open ends this
  // helper but not the test that called it.
  static void SetProfileLanguage(const char* value) {
    uint64_t profile = 0;
    ASSERT_EQ(SvcOpenSystemProfile(&profile), SVC_OK);
    SvcPutProfileString(profile, "international", "lngId", value ? value : "");
    SvcCloseSystemProfile(profile);
  }

  static std::string Current() {
    // The "?" makes a call that writes nothing show up as a wrong code instead of an accidental
    // match.
    char code[8] = "?";
    EXPECT_EQ(SvcGetLanguage(sizeof(code), code), SVC_OK);
    return code;
  }
};

// Codes match without case but must have the exact length: "en" and "engl" are both refused. Only
// start-up shortens a longer name.
TEST_F(LanguageTest, TableLookups) {
  struct {
    const char* code;
    uint32_t status;
    uint32_t id;
    uint32_t multiByte;
  } const rows[] = {
      {"eng", SVC_OK, 1, 0},         {"fre", SVC_OK, 2, 0},        {"ita", SVC_OK, 3, 0},
      {"ger", SVC_OK, 4, 0},         {"GER", SVC_OK, 4, 0},        {"Spa", SVC_OK, 5, 0},
      {"jpn", SVC_OK, 6, 1},         {"chs", SVC_OK, 7, 1},        {"cht", SVC_OK, 8, 1},
      {"KOR", SVC_OK, 9, 1},         {"xyz", SVC_NOT_FOUND, 0, 0}, {"en", SVC_NOT_FOUND, 0, 0},
      {"engl", SVC_NOT_FOUND, 0, 0}, {"", SVC_NOT_FOUND, 0, 0},
  };
  for (const auto& row : rows) {
    // Reset for each row, so that a refused code cannot pass with the id of the row before it.
    uint32_t id = 0;
    EXPECT_EQ(SvcGetLanguageIdFromName(row.code, &id), row.status) << row.code;
    EXPECT_EQ(id, row.id) << row.code;
    EXPECT_EQ(SvcIsLanguageAvailable(row.code), row.status == SVC_OK ? 1u : 0u) << row.code;
    EXPECT_EQ(SvcIsLanguageMultiByte(row.code), row.multiByte) << row.code;
  }
  // Null means the current language.
  uint32_t id = 0;
  EXPECT_EQ(SvcGetLanguageIdFromName(nullptr, &id), SVC_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(SvcIsLanguageAvailable(nullptr), 1u);
}

// A refused code leaves the current language as it was. Null is refused here, although the lookups
// take null as the current language.
TEST_F(LanguageTest, SetLanguageLowerCasesAndRefusesUnknownCodes) {
  EXPECT_EQ(SvcSetLanguage("GER"), SVC_OK);
  EXPECT_EQ(Current(), "ger");
  EXPECT_EQ(SvcGetLanguageId(), 4u);
  EXPECT_EQ(SvcIsLanguageMultiByte(nullptr), 0u);

  for (const char* bad : {"xyz", "german", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(SvcSetLanguage(bad), SVC_NOT_FOUND) << (bad ? bad : "(null)");
    EXPECT_EQ(Current(), "ger");
  }

  EXPECT_EQ(SvcSetLanguage("Jpn"), SVC_OK);
  EXPECT_EQ(SvcGetLanguageId(), 6u);
  EXPECT_EQ(SvcIsLanguageMultiByte(nullptr), 1u);
  // Three bytes hold two letters and the terminator, so "jpn" comes back as "jp".
  char cut[3] = "??";
  EXPECT_EQ(SvcGetLanguage(sizeof(cut), cut), SVC_OK);
  EXPECT_STREQ(cut, "jp");
}

// The text is expanded in place, so the buffer must have room for the longer result. $lngId$ is
// resolved at each call: after the switch to "ita" the same macro gives the new code.
TEST_F(LanguageTest, StartedLibraryExpandsPathMacrosAndTheLanguage) {
  char text[128] = "$PATHROOT$|$lngId$";
  EXPECT_EQ(SvcExpandString(sizeof(text), text), SVC_OK);
  EXPECT_STREQ(text, "C:\\App\\win\\x86_64|eng");
  ASSERT_EQ(SvcSetLanguage("ita"), SVC_OK);
  strcpy(text, "texts/$lngId$/");
  EXPECT_EQ(SvcExpandString(sizeof(text), text), SVC_OK);
  EXPECT_STREQ(text, "texts/ita/");
}

TEST_F(LanguageTest, OnlyAChangeReloadsTheCatalogues) {
  constexpr uint32_t kGroup = 43;
  CatalogueFile file;
  file.languages.push_back({"eng", {{1, "one"}}});
  file.languages.push_back({"ger", {{1, "eins"}}});
  // The loader builds the file name from "kt", the given name and ".msg", so "xxxlng" finds this
  // file.
  CatalogueLibrary::Write("ktxxxlng.msg", file.Build());
  ASSERT_EQ(SvcLoadMessage(kGroup, "xxxlng"), SVC_OK);
  const uint32_t id = kGroup << 16 | 1;
  const char* english = SvcGetMessagePtr(id);
  EXPECT_STREQ(english, "one");

  // A reload gives new storage (the old stays alive), so an unchanged
  // pointer shows that nothing was reloaded.
  EXPECT_EQ(SvcSetLanguage("ENG"), SVC_OK);
  EXPECT_EQ(SvcGetMessagePtr(id), english);
  EXPECT_EQ(SvcSetLanguage("xyz"), SVC_NOT_FOUND);
  EXPECT_EQ(SvcGetMessagePtr(id), english);

  EXPECT_EQ(SvcSetLanguage("ger"), SVC_OK);
  const char* german = SvcGetMessagePtr(id);
  EXPECT_STREQ(german, "eins");
  EXPECT_EQ(SvcSetLanguage("Ger"), SVC_OK);
  EXPECT_EQ(SvcGetMessagePtr(id), german);
  // The fixture does not unload catalogues, so the test drops its own reference to group 43.
  SvcUnloadMessage(kGroup);
}

// Covers the order of choice: a command line switch beats the profile key, and an unknown or
// absent code gives "eng".
TEST_F(LanguageTest, StartUpTakesTheConfiguredLanguageOrFallsBackToEnglish) {
  struct {
    const char* configured;  // null: no key
    const char* commandLine;
    const char* expected;
  } const rows[] = {
      {nullptr, "", "eng"},
      {"fre", "", "fre"},
      {"CHT", "", "cht"},
      {"xyz", "", "eng"},
      {"spanish", "", "spa"},  // read as at most three characters
      {"fre", "prog -international.lngId=kor", "kor"},
  };
  for (const auto& row : rows) {
    // Starting from "ger", which no row expects, proves that PrvInitLanguage chose the language
    // and did not just leave the old one in place.
    ASSERT_EQ(SvcSetLanguage("ger"), SVC_OK);
    SetProfileLanguage(row.configured);
    strcpy(SvcGetGlobalDataEx()->commandLine, row.commandLine);
    const char* shown = row.configured ? row.configured : "(none)";
    EXPECT_EQ(PrvInitLanguage(), SVC_OK) << shown;
    EXPECT_EQ(Current(), row.expected) << shown;
  }
}

}  // namespace

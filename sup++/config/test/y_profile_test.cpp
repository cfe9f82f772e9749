// The profile class: command-line overrides over the file, typed values,
// a closed profile, and the key and section enumerations.
#include "sup++/config/y_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win_path.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"

namespace {

namespace fs = std::filesystem;
using TQ::YProfile;
using TQ::YString;

class ProfileTest : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(PrvInitMacros(), 0u);
    dir_ = fs::temp_directory_path() / ("profile_class_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SvcGetGlobalDataEx()->flags = 0;
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    path_ = platform::ToWindowsPath((dir_ / "test.ini").string());
  }
  void TearDown() override {
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    SvcSetPathMap(PATHLOG, nullptr);
    fs::remove_all(dir_);
    PrvDeinitMacros();
    PrvReleasePathMap();  // its copies are blocks of the memory list that goes next
    RuntimeTest::TearDown();
  }
  void Write(const std::string& text) const {
    std::ofstream(dir_ / "test.ini", std::ios::binary) << text;
  }
  std::string Read() const {
    std::ifstream in(dir_ / "test.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void CommandLine(const char* text) { strcpy(SvcGetGlobalDataEx()->commandLine, text); }

  fs::path dir_;
  YString path_;
};

TEST_F(ProfileTest, CommandLineOverridesWinOverTheFile) {
  Write("[debug]\ndebugOutput=INIT\n[other]\ndebugOutput=X\nport=1\n");
  YProfile profile(path_);
  EXPECT_EQ(profile.GetString("debug", "debugOutput"), "INIT");
  CommandLine("prog -debug.debugOutput=ALL");
  EXPECT_EQ(profile.GetString("debug", "debugOutput"), "ALL");
  EXPECT_EQ(profile.GetString("other", "debugOutput"), "X");
  CommandLine("prog -debugOutput=ALL -other.port:7");
  EXPECT_EQ(profile.GetString("other", "debugOutput"), "ALL");  // the key alone: any section
  EXPECT_EQ(profile.GetNumber<uint32_t>("other", "port", 0), 7u);
  EXPECT_TRUE(profile.IsOptionSet("none", "debugOutput"));
  // The profile's own override text is searched first.
  profile.PutCommandLine("-other.port=9");
  EXPECT_EQ(profile.GetNumber<uint32_t>("other", "port", 0), 9u);

  // A closed profile still sees overrides, except for numbers.
  profile.Close();
  EXPECT_EQ(profile.GetString("debug", "debugOutput", "d"), "ALL");
  EXPECT_EQ(profile.GetNumber<uint32_t>("other", "port", 3), 3u);
}

TEST_F(ProfileTest, YesNoFollowsTheFirstCharacter) {
  Write(
      "[y]\nyes=yes\nno=No\ntrue=True\nplus=+\none=1\nzero=0\noff=off\nempty=\n"
      "upper=YES\nminus=-\n");
  YProfile profile(path_);
  struct {
    const char* key;
    bool defaultValue;
    bool expected;
  } const rows[] = {
      {"yes", false, true},   {"no", true, false},      {"true", false, true},
      {"plus", false, true},  {"one", false, true},     {"zero", true, false},
      {"off", true, false},   {"empty", true, true},    {"empty", false, false},
      {"absent", true, true}, {"absent", false, false}, {"upper", false, true},
      {"minus", true, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(profile.GetYesNo("y", row.key, row.defaultValue), row.expected) << row.key;
  CommandLine("prog -y.yes=");
  EXPECT_FALSE(profile.GetYesNo("y", "yes", true));  // an empty override is false
  profile.PutYesNo("y", "new", true);
  EXPECT_EQ(profile.GetString("y", "new"), "Yes");
}

TEST_F(ProfileTest, ClosedProfileReadsDefaultsAndRefusesNumbers) {
  YProfile profile(path_);
  profile.Close();
  profile.PutString("a", "b", "c");
  EXPECT_EQ(profile.GetString("a", "b", "d"), "d");
  EXPECT_FALSE(profile.IsOptionSet("a", "b"));
  profile.DeleteSection("a");  // nothing, no error
  EXPECT_EQ(Thrown([&] { profile.PutNumber<uint32_t>("a", "n", 1, false); }).GetCcode(), 36u);
  YProfile::Lines lines;
  EXPECT_EQ(Thrown([&] { profile.GetLines(lines); }).GetCcode(), 36u);
  EXPECT_FALSE(profile.EnumKey(nullptr, false));
  EXPECT_FALSE(profile.EnumSection());
  EXPECT_FALSE(fs::exists(dir_ / "test.ini"));
}

TEST_F(ProfileTest, CloseAndTheDestructorCommitAndCopiesHaveTheirOwnImage) {
  {
    YProfile profile(path_);
    profile.PutString("s", "k", "1");
    YProfile copy(profile);
    EXPECT_EQ(copy.GetLocation(), path_);
    EXPECT_EQ(copy.GetString("s", "k", "none"), "none");
  }
  EXPECT_EQ(Read(), "\r\n[s]\r\nk=1\r\n");  // a new section comes after a blank line
  YProfile reopened(path_);
  EXPECT_EQ(reopened.GetString("s", "k"), "1");
  // A commit that fails in the destructor is swallowed (the file was made
  // read-only by replacing the directory with a file of the same name).
  {
    YProfile broken(platform::ToWindowsPath((dir_ / "file" / "x.ini").string()));
    std::ofstream(dir_ / "file") << "not a directory";
    broken.PutString("s", "k", "v");
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));
}

TEST_F(ProfileTest, KeyEnumerationsByListAndByLineId) {
  Write("[s]\na=1\n; note\n\nb=$PATHLOG$\\x\na=2\n[t]\nc=3\n");
  SvcSetPathMap(PATHLOG, "C:\\Logs");
  YProfile profile(path_);

  // The list form: only the given key's lines.
  profile.BeginKeyEnum("s", "a", nullptr);
  std::vector<std::string> values;
  while (profile.EnumKey(nullptr, false)) values.push_back(profile.GetValue());
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));

  // The id form: every key line after the header, macros expanded.
  uint32_t id = 0;
  profile.BeginKeyEnum("s", &id);
  std::vector<std::string> lines;
  while (profile.EnumKey(&id, true)) lines.push_back(profile.GetKey() + "=" + profile.GetValue());
  EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=C:\\Logs\\x", "a=2"}));

  profile.BeginKeyEnum("missing", &id);
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_FALSE(profile.EnumKey(&id, false));
}

TEST_F(ProfileTest, SectionEnumerationMatchesHeadersWithWildcards) {
  Write("[strings.eng]\na=1\n[Strings.ger]\n[other]\n");
  YProfile profile(path_);
  // The line is matched with its brackets.
  profile.BeginSectionEnum("?strings.*");
  std::vector<std::string> sections;
  while (profile.EnumSection()) sections.push_back(profile.GetSection());
  EXPECT_EQ(sections, (std::vector<std::string>{"[strings.eng]", "[Strings.ger]"}));
}

}  // namespace

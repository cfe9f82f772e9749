// Profile handles over the system configuration file of a started library:
// reads and their defaults, overrides, writes and their refusals, the file
// written at close, enumeration, string sections, arrays and passwords.
#include "sup/config/profile_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_system.h"
#include "sup/codec/scrambler.h"
#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "support/library_machine.h"

namespace {

namespace fs = std::filesystem;

// Opens, reads, changes and closes profiles and checks the handle's answers against the file on
// disk. The library is started once for the suite, while each test gets an empty configuration
// folder and a fresh handle to the system profile. Changes stay in the handle until it is closed,
// so tests that look at the file go through a close or a reopen first. Overrides on the stored
// command line win over the file, which is why that text is saved before each test and put back
// after it.
class ProfileApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("profile_api");
    ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES), SVC_OK);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    // The folder is emptied before the profile is opened, so nothing from the previous test is
    // loaded.
    fs::remove_all(Config());
    fs::create_directories(Config());
    commandLine_ = SvcGetGlobalDataEx()->commandLine;
    ASSERT_EQ(SvcOpenSystemProfile(&profile_), SVC_OK);
  }
  void TearDown() override {
    // A test that closes the profile itself must set profile_ to zero, or it would be closed here
    // a second time.
    if (profile_) SvcCloseProfile(profile_);
    strcpy(SvcGetGlobalDataEx()->commandLine, commandLine_.c_str());
  }
  static fs::path Config() { return LibraryMachine::root() / "C" / "App" / "config"; }
  // Binary mode keeps line ends exactly as given, which matters because tests compare whole files.
  // An open handle does not see this text until Reopen.
  static void Write(const std::string& text) {
    std::ofstream(Config() / "ktconfig.ini", std::ios::binary) << text;
  }
  static std::string Read(const char* name = "ktconfig.ini") {
    std::ifstream in(Config() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Closes and opens the system profile again: the file is what it holds.
  void Reopen() {
    ASSERT_EQ(SvcCloseProfile(profile_), SVC_OK);
    // Cleared before the new open, so that if the open fails TearDown does not close the old
    // handle again.
    profile_ = 0;
    ASSERT_EQ(SvcOpenSystemProfile(&profile_), SVC_OK);
  }
  std::string Get(const char* section, const char* key) {
    char buffer[1024];
    SvcGetProfileString(profile_, section, key, "<none>", sizeof(buffer), buffer);
    return buffer;
  }

  uint64_t profile_ = 0;
  std::string commandLine_;
};

TEST_F(ProfileApiTest, WritesReachTheFileAtClose) {
  EXPECT_EQ(SvcPutProfileString(profile_, "configuration", "agentPort", "6000"), SVC_OK);
  // The value is held in memory for now; no file may exist before the close.
  EXPECT_FALSE(fs::exists(Config() / "ktconfig.ini"));
  Reopen();
  EXPECT_EQ(Read(), "\r\n[configuration]\r\nagentPort=6000\r\n");
  EXPECT_EQ(Get("CONFIGURATION", "AgentPort"), "6000");

  EXPECT_EQ(SvcCloseProfile(profile_), SVC_OK);
  EXPECT_EQ(SvcCloseProfile(profile_), SVC_BAD_HANDLE);
  char buffer[8];
  // A read on a closed handle still gives the default and SVC_OK, whereas closing it again is
  // refused.
  EXPECT_EQ(SvcGetProfileString(profile_, "a", "b", "dflt", sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "dflt");
  profile_ = 0;
}

TEST_F(ProfileApiTest, HandleZeroReadsOnlyTheCommandLine) {
  // Written to the open profile so that the reads through handle 0 have a value they must not
  // find.
  SvcPutProfileString(profile_, "configuration", "agentPort", "5120");
  char buffer[16];
  EXPECT_EQ(SvcGetProfileString(0, "configuration", "agentPort", "dflt", sizeof(buffer), buffer),
            SVC_NOT_FOUND);
  EXPECT_STREQ(buffer, "dflt");
  uint32_t port = 1;
  // The default is handed over even when the status says that the key was not found.
  EXPECT_EQ(SvcGetProfileDword(0, "configuration", "agentPort", 1, &port), SVC_NOT_FOUND);
  EXPECT_EQ(port, 1u);

  strcpy(SvcGetGlobalDataEx()->commandLine, "prog -configuration.agentPort=0x10");
  EXPECT_EQ(SvcGetProfileString(0, "configuration", "agentPort", "dflt", sizeof(buffer), buffer),
            SVC_OK);
  EXPECT_STREQ(buffer, "0x10");
  SvcGetProfileDword(profile_, "configuration", "agentPort", 1, &port);
  EXPECT_EQ(port, 16u);  // the override wins over the file
}

TEST_F(ProfileApiTest, NumbersYesNoAndGuidsFallBackToTheDefault) {
  struct {
    const char* stored;
    uint32_t expected;
  } const dwords[] = {{"abc", 7}, {"0x10", 16}, {"42", 42}, {"", 7}, {"99999999999", 7}};
  // Text that is no number, an empty text and a number beyond 32 bits all give the default 7;
  // "0x10" is read as hexadecimal and gives 16.
  for (const auto& row : dwords) {
    SvcPutProfileString(profile_, "Test", "Number", row.stored);
    uint32_t value = 0;
    EXPECT_EQ(SvcGetProfileDword(profile_, "test", "NUMBER", 7, &value), SVC_OK);
    EXPECT_EQ(value, row.expected) << row.stored;
  }
  SvcPutProfileWord(profile_, "t", "w", 1, 0xBEEF);
  // The number needs more than 32 bits, so a time cut to a double word on the way would not
  // compare equal.
  SvcPutProfileTime(profile_, "t", "time", 0, 0x123456789ull);
  uint16_t word = 0;
  uint64_t time = 0;
  SvcGetProfileWord(profile_, "t", "w", 1, &word);
  SvcGetProfileTime(profile_, "t", "time", 1, &time);
  EXPECT_EQ(word, 0xBEEFu);
  EXPECT_EQ(time, 0x123456789ull);

  int32_t yes = 0;
  SvcPutProfileYesNo(profile_, "t", "flag", 1);
  SvcGetProfileYesNo(profile_, "t", "flag", 0, &yes);
  EXPECT_EQ(yes, 1);
  for (const char* stored : {"true", "1", "+"}) {
    SvcPutProfileString(profile_, "t", "flag", stored);
    // Reset for each spelling, so a call that stores nothing cannot pass on the result of the one
    // before.
    yes = 0;
    SvcGetProfileYesNo(profile_, "t", "flag", 0, &yes);
    EXPECT_EQ(yes, 1) << stored;
  }

  const _tagGuid fallback = {{1, 2, 3, 4}};
  const _tagGuid id = {{0x1001, 0xA, 0xB, 0xFFFFFFFF}};
  for (const char* stored : {"", "not a guid"}) {
    SvcPutProfileString(profile_, "ids", "node", stored);
    // Cleared first, so equality with the fallback shows that the call copied it in.
    _tagGuid out = {};
    SvcGetProfileGuid(profile_, "ids", "node", &fallback, &out);
    EXPECT_EQ(memcmp(&out, &fallback, sizeof(out)), 0) << stored;
  }
  SvcPutProfileGuid(profile_, "ids", "node", &id);
  // The stored form is four groups of eight hexadecimal digits, padded with zeros: 0x1001 becomes
  // 00001001.
  EXPECT_EQ(Get("ids", "node"), "{00001001-0000000A-0000000B-FFFFFFFF}");
  _tagGuid out = {};
  SvcGetProfileGuid(profile_, "ids", "node", &fallback, &out);
  EXPECT_EQ(memcmp(&out, &id, sizeof(out)), 0);
}

TEST_F(ProfileApiTest, WritesAndDeletesGiveTheRealStatus) {
  // A line break in a value or an "=" in a key would be read back as something else, so both are
  // refused. A semicolon in a value is allowed and survives the reopen below.
  EXPECT_EQ(SvcPutProfileString(profile_, "s", "k", "a\nb"), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcPutProfileString(profile_, "s", "k=v", "x"), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcPutProfileString(profile_, "s", "k", "a;b"), SVC_OK);
  EXPECT_EQ(SvcDeleteProfileSection(profile_, "absent"), SVC_NOT_FOUND);
  EXPECT_EQ(SvcDeleteProfileLine(profile_, 1000), SVC_NOT_FOUND);
  // Deleting a missing key counts as done, unlike a missing section or line, which gives
  // SVC_NOT_FOUND.
  EXPECT_EQ(SvcDeleteProfileKey(profile_, "s", "absent"), SVC_OK);
  const uint64_t stale = profile_ + 1;
  EXPECT_NE(SvcPutProfileString(stale, "s", "k", "v"), SVC_OK);
  EXPECT_NE(SvcDeleteProfileKey(0, "s", "k"), SVC_OK);
  Reopen();
  EXPECT_EQ(Get("s", "k"), "a;b");
}

TEST_F(ProfileApiTest, FailingCommitAtCloseReleasesTheHandleAndKeepsTheFile) {
  Write("[s]\nk=old\n");
  // Closing the untouched profile does not write over the text just put in the file, and the new
  // handle then loads it.
  Reopen();
  class NoTemporaries : public platform::FileSystemWrapper {
   public:
    NoTemporaries() : FileSystemWrapper(platform::PosixFileSystem()) {}
    uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t flags, HANDLE* handle) override {
      // Refuses just the temporary files; other files are opened by the real file system beneath.
      if (path.find(".tmp") != std::string::npos) return 112;  // ERROR_DISK_FULL
      return FileSystemWrapper::CreateFile(path, access, share, disposition, flags, handle);
    }
  } full;
  SvcPutProfileString(profile_, "s", "k", "new");
  // Put in place after the change is made and before the close, so that the commit is the step
  // that fails.
  platform::SetFiles(&full);
  // The close reports the failed write, yet the handle is gone, as the second close shows. The
  // caller cannot retry, and the change is lost.
  EXPECT_EQ(SvcCloseProfile(profile_), 33u);
  platform::SetFiles(nullptr);
  EXPECT_EQ(SvcCloseProfile(profile_), SVC_BAD_HANDLE);
  profile_ = 0;
  // The old contents are whole because the new text never got as far as the real file.
  EXPECT_EQ(Read(), "[s]\nk=old\n");
}

TEST_F(ProfileApiTest, KeyLinesAreEnumeratedAndFound) {
  Write("[only]\n; comment\n\n[s]\na=1\n;c\nb=$PATHCONFIG$\nc=x\nc=y\n[t]\nz=1\n");
  Reopen();
  char key[64], value[256];
  uint32_t id = 0;
  // The section exists but holds just a comment and a blank line, so there is no key line to
  // return.
  EXPECT_EQ(
      SvcFindFirstProfileKeyInSection(profile_, "only", sizeof key, key, sizeof value, value, &id),
      SVC_NOT_FOUND);
  std::vector<std::string> lines;
  // The id set by the first call is handed to each later one to continue from. Comments are passed
  // over, macros in values are expanded, and both c lines are returned.
  for (uint32_t status = SvcFindFirstProfileKeyInSection(profile_, "s", sizeof key, key,
                                                         sizeof value, value, &id);
       status == SVC_OK;
       status = SvcFindNextProfileKeyInSection(profile_, sizeof key, key, sizeof value, value, &id))
    lines.push_back(std::string(key) + "=" + value);
  char config[256];
  SvcGetPathMap(PATHCONFIG, sizeof config, config);
  EXPECT_EQ(lines, (std::vector<std::string>{"a=1", std::string("b=") + config, "c=x", "c=y"}));

  uint32_t line = 0;
  SvcFindProfileLine(profile_, "s", "a", "Y", &line);
  // Lines count from zero over the whole file, comments and blank lines included: "[only]" is 0,
  // "a=1" is 4 and "c=y" is 8. The value matches without regard to case.
  EXPECT_EQ(line, 8u);  // the first key line after a's whose value is y
  SvcFindProfileLine(profile_, "s", "a", nullptr, &line);
  EXPECT_EQ(line, 6u);
  SvcFindProfileLine(profile_, "s", "absent", nullptr, &line);
  EXPECT_EQ(line, 0xFFFFFFFFu);
  EXPECT_EQ(SvcDeleteProfileLine(profile_, 8), SVC_OK);
  // Reading from the section that follows shows that the lines after the deleted one are still in
  // order.
  EXPECT_EQ(Get("t", "z"), "1");
}

TEST_F(ProfileApiTest, StringSectionsBecomeMacros) {
  Write("[strings.eng]\ngreeting=Hello\nbye=Bye\n[strings.xyz]\ngreeting=Hallo\n");
  uint64_t other = 0;
  // The file is written after SetUp opened its own handle, so a second open is needed to load
  // these string sections.
  ASSERT_EQ(SvcOpenProfile(PATHCONFIG, "ktconfig.ini", nullptr, &other), SVC_OK);
  char text[64] = "$greeting$ $bye$";
  SvcExpandString(sizeof text, text);
  // Both string sections hold a greeting. The one from "strings.eng" is used, and "Hallo" must not
  // replace it.
  EXPECT_STREQ(text, "Hello Bye");
  EXPECT_EQ(SvcCloseProfile(other), SVC_OK);
}

TEST_F(ProfileApiTest, ArraysKeepQuotedItemsWithSemicolons) {
  // Semicolons and quotes inside items have to survive storage as one value, so the items must
  // come back as three and not four.
  const char* items[] = {"plain", "with;semicolon", "with \"quote\""};
  EXPECT_EQ(SvcPutProfileStringArray(profile_, "a", "list", 3, items), SVC_OK);
  Reopen();
  uint32_t count = 0;
  char* out[8] = {};
  ASSERT_EQ(SvcGetProfileStringArray(profile_, "a", "list", 8, &count, nullptr, out, nullptr),
            SVC_OK);
  ASSERT_EQ(count, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_STREQ(out[i], items[i]);
  // The items outlive a second read on the same handle.
  char* again[8] = {};
  SvcGetProfileStringArray(profile_, "a", "list", 8, &count, nullptr, again, nullptr);
  // The first array is read again after the second call, so its items must not share storage that
  // the call reuses.
  EXPECT_STREQ(out[1], "with;semicolon");
}

TEST_F(ProfileApiTest, OtherFilesAndTheOverrideTextOfAProfile) {
  uint64_t made = 0;
  // The third argument is an override text that belongs to this handle and is searched as a
  // command line would be.
  ASSERT_EQ(SvcCreateProfile(PATHCONFIG, "other.ini", "-s.k=cmd", &made), SVC_OK);
  char text[64];
  SvcGetCommandLineFromProfile(made, sizeof text, text);
  EXPECT_STREQ(text, "-s.k=cmd");
  SvcPutProfileString(made, "s", "k", "file");
  SvcGetProfileString(made, "s", "k", "", sizeof text, text);
  // The stored value is "file", but the override hides it until the text is emptied below.
  EXPECT_STREQ(text, "cmd");
  SvcPutCommandLineInProfile(made, "");
  SvcGetProfileString(made, "s", "k", "", sizeof text, text);
  EXPECT_STREQ(text, "file");
  ASSERT_EQ(SvcSetProfileLocation(made, PATHCONFIG, "third.ini"), SVC_OK);
  // Moving the handle to another file first writes the pending change to the old one. The handle
  // then holds the contents of the new file, where the key is absent.
  EXPECT_EQ(Read("other.ini"), "\r\n[s]\r\nk=file\r\n");
  SvcGetProfileString(made, "s", "k", "none", sizeof text, text);
  EXPECT_STREQ(text, "none");
  EXPECT_EQ(SvcCloseProfile(made), SVC_OK);
  EXPECT_EQ(SvcOpenProfile(PATHCONFIG, std::string(5000, 'x').c_str(), nullptr, &made),
            SVC_TEXT_TOO_LONG);
  // The variable still held the closed handle, so zero here shows that a failed open clears it.
  EXPECT_EQ(made, 0u);
}

TEST_F(ProfileApiTest, PasswordsAreSealedUnderAnOwnerOnlyKeyFile) {
  const char secret[] = "Pa55;word=x";
  EXPECT_EQ(SvcPutProfilePassword(profile_, "db", "password", secret), SVC_OK);
  Reopen();
  const std::string file = Read();
  // Searching the whole file, not just the value, shows that the readable password appears nowhere
  // in it.
  EXPECT_EQ(file.find("Pa55"), std::string::npos) << file;
  struct stat st;
  ASSERT_EQ(stat((Config() / "ktprofile.key").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  char buffer[256];
  EXPECT_EQ(SvcGetProfilePassword(profile_, "DB", "Password", sizeof buffer, buffer), SVC_OK);
  EXPECT_STREQ(buffer, secret);
  // One byte has room for the terminator alone, so the result is an empty text and the status is
  // still SVC_OK.
  EXPECT_EQ(SvcGetProfilePassword(profile_, "db", "password", 1, buffer), SVC_OK);
  EXPECT_STREQ(buffer, "");
  // Sealed for its key: copied to another key it does not open.
  SvcPutProfileString(profile_, "db", "copy", Get("db", "password").c_str());
  SvcGetProfilePassword(profile_, "db", "copy", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "");

  // A password of 256 characters is refused, and the one stored before must remain readable.
  EXPECT_EQ(SvcPutProfilePassword(profile_, "db", "password", std::string(256, 'p').c_str()),
            SVC_BAD_ARGUMENT);
  SvcGetProfilePassword(profile_, "db", "password", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, secret);
}

TEST_F(ProfileApiTest, OlderScrambledPasswordsAreReadAndReplacedOnTheNextWrite) {
  char scrambled[] = "old secret";
  SvcEncrypt(scrambled);
  // The loop runs to the terminator's place as well, so the ten characters give eleven keys, pw0
  // to pw10.
  for (uint32_t i = 0; i <= strlen("old secret"); ++i) {
    char name[32];
    snprintf(name, sizeof name, "pw%u", i);
    // The byte is taken as signed before the offset is added: 0xF0 counts as -16 and is stored as
    // 0x1000 - 16 = 0xFF0.
    const int32_t byte = static_cast<signed char>(scrambled[i]);
    SvcPutProfileDword(profile_, "s", name, 0, static_cast<uint32_t>(0x1000 + byte));
  }
  char buffer[64];
  SvcGetProfilePassword(profile_, "s", "pw", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "old secret");

  EXPECT_EQ(SvcPutProfilePassword(profile_, "s", "pw", "new"), SVC_OK);
  Reopen();
  // The numbered keys of the older form must go when the new form is written, or both would remain
  // in the file.
  EXPECT_EQ(Get("s", "pw0"), "<none>");
  SvcGetProfilePassword(profile_, "s", "pw", sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "new");
}

}  // namespace

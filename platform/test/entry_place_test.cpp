// What a create, a write, a link or a rename makes lands below its drive's
// root: a link standing inside the drive is never gone through, and a name
// Windows refuses is refused.
#include "platform/entry_place.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/backup_streams.h"
#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/hard_links.h"
#include "platform/host_error.h"
#include "platform/pending_file_renames.h"
#include "platform/test/support/temp_machine.h"
#include "platform/types.h"
#include "platform/windows_names.h"

namespace {

namespace fs = std::filesystem;

// Tests which names can be created and where new entries end up on the host. The name rule is
// first checked alone through IsCreatableName; the fixture then builds a C: drive with links to a
// folder beside it and runs platform calls against them. Outside reports what changed in that
// folder, so a call is judged by its error code and by its effect on the host. Changes through a
// link inside C: are refused, reads pass through it, and the Z: drive follows links even for
// creation.
TEST(WindowsNames, RefusedAsWindowsRefusesThem) {
  // A device name is matched without regard to case and by the part before the first dot, less
  // trailing spaces: "AUX.tar.gz" and "COM1 .log" are refused, while "x.con" passes because its
  // first part is x. The digit counts too, so COM1 and com9 are reserved but COM0 and COM10 are
  // not.
  const struct {
    const char* name;
    bool creatable;
  } rows[] = {
      {"report.txt", true}, {"Program Files", true}, {".hidden", true},     {"a..b", true},
      {"CONSOLE", true},    {"COM0", true},          {"COM10", true},       {"LPT", true},
      {"nul_", true},       {"x.con", true},         {"caf\xC3\xA9", true}, {"", false},
      {"CON", false},       {"con", false},          {"Prn.txt", false},    {"AUX.tar.gz", false},
      {"NUL", false},       {"COM1", false},         {"com9.log", false},   {"LPT1", false},
      {"lpt9", false},      {"COM1 .log", false},    {"trailing.", false},  {"trailing ", false},
      {"..", false},        {"file:stream", false},  {"a<b", false},        {"a>b", false},
      {"a\"b", false},      {"a|b", false},          {"a?b", false},        {"a*b", false},
      {"tab\there", false}, {"line\nfeed", false},   {"\x1F", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::IsCreatableName(row.name), row.creatable) << '"' << row.name << '"';
}

// C: with a folder r holding a link to a host folder outside the machine's
// drives, and a link to a host file outside.
class EntryPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDir("C/r/sub");
    machine_.MakeDir("outside/dir");
    machine_.MakeFile("outside/victim.txt", "kept");
    machine_.MakeFile("C/r/plain.txt", "plain");
    // The targets lie in outside/, a sibling of the C folder, so whatever passes through one of
    // these links has left the drive.
    fs::create_directory_symlink(Host("outside"), Host("C/r/link"));
    fs::create_symlink(Host("outside/victim.txt"), Host("C/r/filelink"));
  }

  std::string Host(const std::string& relative) const { return machine_.root() + "/" + relative; }
  // Everything below outside/ but the fixture's own entries.
  std::string Outside() const {
    // Returns an empty string when nothing was added and the victim still reads "kept". Otherwise
    // it lists the strays, so a failed comparison prints what leaked. A deleted victim is noticed
    // as well, since its content then reads as empty.
    std::ostringstream out;
    for (const auto& entry : fs::recursive_directory_iterator(Host("outside")))
      if (entry.path() != Host("outside/dir") && entry.path() != Host("outside/victim.txt"))
        out << entry.path().string() << " ";
    std::ifstream victim(Host("outside/victim.txt"));
    std::string content((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
    if (content != "kept") out << "victim.txt now holds \"" << content << "\"";
    return out.str();
  }

  // Opens for reading and writing and, on success, writes three bytes. A call that wrongly gets
  // through a link thus leaves a mark which Outside can see, even if it opened an existing file.
  // The error returned is that of the open; the result of the write is not looked at.
  uint32_t Create(const std::string& path, uint32_t disposition, uint32_t flags = 0) {
    HANDLE file = nullptr;
    const uint32_t error = platform::Files()->CreateFile(
        path, platform::GENERIC_READ | platform::GENERIC_WRITE, 0, disposition,
        platform::FILE_FLAG_BACKUP_SEMANTICS | flags, &file);
    if (error == ERROR_SUCCESS) {
      uint32_t done = 0;
      platform::Files()->WriteFile(file, "new", 3, &done);
      platform::Files()->CloseFile(file);
    }
    return error;
  }

  TempMachine machine_;
};

TEST_F(EntryPlaceTest, NothingIsMadeOrChangedThroughALinkInsideTheDrive) {
  using platform::Files;
  // Turns the true or false result into an error code like the other rows return. GetLastError is
  // asked only after a failure, as it says nothing useful after success.
  const auto hardLink = [](const std::u16string& link, const std::u16string& existing) {
    return platform::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)
               ? uint32_t(ERROR_SUCCESS)
               : platform::GetLastError();
  };
  const struct {
    const char* what;
    std::function<uint32_t()> call;
  } rows[] = {
      {"new file", [&] { return Create("C:\\r\\link\\f", platform::CREATE_ALWAYS); }},
      {"new file, long form",
       [&] { return Create("\\\\?\\C:\\r\\link\\f", platform::CREATE_NEW); }},
      {"new file, other case", [&] { return Create("C:\\R\\LINK\\f", platform::OPEN_ALWAYS); }},
      {"new file deeper", [&] { return Create("C:\\r\\link\\dir\\f", platform::CREATE_ALWAYS); }},
      {"existing file rewritten",
       [&] { return Create("C:\\r\\link\\victim.txt", platform::TRUNCATE_EXISTING); }},
      {"file link written", [&] { return Create("C:\\r\\filelink", platform::CREATE_ALWAYS); }},
      {"folder", [] { return Files()->CreateDirectory("C:\\r\\link\\d"); }},
      {"hard link", [&] { return hardLink(u"C:\\r\\link\\h", u"C:\\r\\plain.txt"); }},
      {"rename target", [] { return Files()->MoveFile("C:\\r\\plain.txt", "C:\\r\\link\\m"); }},
      {"replacing rename",
       [] {
         return platform::MoveFileEx("C:\\r\\plain.txt", "C:\\r\\link\\victim.txt",
                                     platform::MOVEFILE_REPLACE_EXISTING);
       }},
      {"symbolic link", [] { return platform::CreateSymbolicLink("C:\\r\\link\\s", "C:\\r"); }},
      {"encrypted import",
       [] {
         // Starts as null, so it can be closed whenever the call filled it in, and a wrongly
         // accepted import leaves no open context for the rows that follow.
         void* context = nullptr;
         const uint32_t error = platform::OpenEncryptedFileRawW(
             u"C:\\r\\link\\e", platform::CREATE_FOR_IMPORT, &context);
         if (context) platform::CloseEncryptedFileRaw(context);
         return error;
       }},
      {"file deleted", [] { return Files()->DeleteFile("C:\\r\\link\\victim.txt"); }},
      {"folder removed", [] { return Files()->RemoveDirectory("C:\\r\\link\\dir"); }},
      {"file moved out", [] { return Files()->MoveFile("C:\\r\\link\\victim.txt", "C:\\r\\v"); }},
  };
  // The rows share one fixture and run in order, so each refused call must leave things as it
  // found them. plain.txt is checked each time because it is the source of the link and rename
  // rows.
  for (const auto& row : rows) {
    // One error is expected for all rows, whether the target exists or not and whether the link is
    // a folder on the way or the last name itself, as with filelink.
    EXPECT_EQ(row.call(), ERROR_REPARSE_POINT_ENCOUNTERED) << row.what;
    EXPECT_EQ(Outside(), "") << row.what;
    EXPECT_TRUE(machine_.Exists("C/r/plain.txt")) << row.what;
  }
}

TEST_F(EntryPlaceTest, LinksStillOpenThemselvesAndReadThrough) {
  // The name is taken, whatever the link leads to.
  EXPECT_EQ(Create("C:\\r\\filelink", platform::CREATE_NEW), ERROR_FILE_EXISTS);
  // The link itself, as a restore opens a reparse point.
  EXPECT_EQ(
      Create("C:\\r\\filelink", platform::OPEN_EXISTING, platform::FILE_FLAG_OPEN_REPARSE_POINT),
      0u);
  HANDLE file = nullptr;
  // Opening an existing file only to read is allowed through the folder link.
  ASSERT_EQ(
      platform::Files()->CreateFile("C:\\r\\link\\victim.txt", platform::GENERIC_READ,
                                    platform::FILE_SHARE_READ, platform::OPEN_EXISTING, 0, &file),
      0u);
  char buffer[8] = {};
  uint32_t done = 0;
  EXPECT_EQ(platform::Files()->ReadFile(file, buffer, sizeof buffer, &done), 0u);
  // Also shows that the "new" which Create tried to write through the handle on the link itself
  // did not reach the file behind it.
  EXPECT_EQ(std::string(buffer, done), "kept");
  platform::Files()->CloseFile(file);
  // The link goes, what it leads to stays.
  EXPECT_EQ(platform::Files()->RemoveDirectory("C:\\r\\link"), 0u);
  EXPECT_FALSE(machine_.Exists("C/r/link"));
  // Removing the link must not touch the folder behind it: victim.txt is still there with its
  // content.
  EXPECT_EQ(Outside(), "");
}

TEST_F(EntryPlaceTest, RefusedNamesMakeNothing) {
  // The refused name may be the last one or a folder on the way, as in "LPT1\f" and "bad.\f". The
  // long form with "\\?\" is held to the same rule, although Windows itself skips its usual
  // trimming of dots and spaces there.
  const char* paths[] = {
      "C:\\r\\CON",     "C:\\r\\nul.txt",     "C:\\r\\COM3.log", "C:\\r\\dot.",
      "C:\\r\\space ",  "\\\\?\\C:\\r\\dot.", "C:\\r\\a:b",      "C:\\r\\LPT1\\f",
      "C:\\r\\bad.\\f", "C:\\r\\tab\there",   "C:\\r\\what?",    "C:\\r\\sub\\PRN",
  };
  for (const char* path : paths) {
    EXPECT_EQ(Create(path, platform::CREATE_NEW), ERROR_INVALID_NAME) << path;
    EXPECT_EQ(platform::Files()->CreateDirectory(path), ERROR_INVALID_NAME) << path;
    // Only the new name is at fault here, and plain.txt must stay in place to serve as the source
    // for the next path.
    EXPECT_EQ(platform::Files()->MoveFile("C:\\r\\plain.txt", path), ERROR_INVALID_NAME) << path;
  }
  // The iterator does not descend into links to folders, so what lies in outside/ is not counted.
  const auto entries = std::distance(fs::recursive_directory_iterator(Host("C/r")),
                                     fs::recursive_directory_iterator());
  EXPECT_EQ(entries, 4) << "sub, plain.txt, link and filelink only";
  // A file whose name Windows refuses can still be renamed away or removed.
  machine_.MakeFile("C/r/odd.", "x");
  // The odd name was made directly on the host, since the platform would refuse to create it. As
  // the source of a rename it is accepted; the new name is the one that has to be valid.
  EXPECT_EQ(platform::Files()->MoveFile("C:\\r\\odd.", "C:\\r\\odd"), 0u);
  EXPECT_EQ(platform::Files()->DeleteFile("C:\\r\\odd"), 0u);
}

TEST_F(EntryPlaceTest, MadeEntriesLieBelowTheDrive) {
  // The drive's own folder may lie under a host link: machine.ini's word
  // holds for it.
  fs::create_directory_symlink(Host("C"), Host("Clink"));
  machine_.WriteIni("[drives]\nC=Clink\n");
  // Canonical, because the path read back from an open descriptor has its links resolved and would
  // not match one that goes through Clink.
  const std::string drive = fs::canonical(Host("C")).string();
  HANDLE file = nullptr;
  // Found without regard to case, walked one folder at a time.
  ASSERT_EQ(platform::Files()->CreateFile("C:\\R\\SUB\\new.txt", platform::GENERIC_WRITE, 0,
                                          platform::CREATE_NEW, 0, &file),
            0u);
  std::string host;
  // Needs the open file, so it comes before CloseFile.
  ASSERT_EQ(platform::HostPathOfDescriptor(platform::HostDescriptor(file), &host), 0u);
  platform::Files()->CloseFile(file);
  // Existing folders keep the case they have on the host, so R\SUB becomes r/sub, while the new
  // file takes its name as given.
  EXPECT_EQ(host, drive + "/r/sub/new.txt");
  ASSERT_EQ(platform::Files()->CreateDirectory("C:\\r\\sub\\made"), 0u);
  EXPECT_TRUE(fs::is_directory(drive + "/r/sub/made"));
  // "SUB" collides with the existing "sub", as names differing only in case are the same name.
  EXPECT_EQ(platform::Files()->CreateDirectory("C:\\r\\SUB"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(platform::Files()->CreateDirectory("C:\\r\\missing\\d"), ERROR_PATH_NOT_FOUND);
  // plain.txt is a file, so it cannot be a folder on the way, and the error is the same as for a
  // missing folder.
  EXPECT_EQ(Create("C:\\r\\plain.txt\\f", platform::CREATE_NEW), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(platform::CreateHardLinkW(u"C:\\r\\sub\\twin", u"C:\\R\\Plain.TXT", nullptr));
  // A count of 2 proves that twin is a second name of the same file and not a copy.
  EXPECT_EQ(fs::hard_link_count(drive + "/r/plain.txt"), 2u);
  // A rename to the same name in another case takes the case as written.
  EXPECT_EQ(platform::Files()->MoveFile("C:\\r\\plain.txt", "C:\\r\\Plain.txt"), 0u);
  // The target name matches the source itself, which must not be taken for an existing file in the
  // way.
  EXPECT_TRUE(fs::exists(drive + "/r/Plain.txt"));
}

TEST_F(EntryPlaceTest, TheHostRootFollowsItsLinks) {
  // Z: is the host's own layout (the program's files live there).
  const std::string z = "Z:" + Host("C/r/link");
  std::string windows = z;
  for (char& c : windows)
    if (c == '/') c = '\\';
  EXPECT_EQ(Create(windows + "\\made.txt", platform::CREATE_NEW), 0u);
  EXPECT_TRUE(fs::exists(Host("outside/made.txt")));
  EXPECT_EQ(platform::Files()->CreateDirectory(windows + "\\madedir"), 0u);
  EXPECT_TRUE(fs::is_directory(Host("outside/madedir")));
}

}  // namespace

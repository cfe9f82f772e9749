// TQ::YPendingRename over the machine's registry, the boot that carries the
// pairs out, and the operating-system layer's callers.
#include "sup++/win/y_pending_rename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_registry.h"
#include "sup/file/file_api.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/pending_renames.h"
#include "sup/winext/win_ext_file.h"

namespace {

using TQ::YString;

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

class PendingRename : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("PendingRename");
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  static void Clear() {
    TQ::YRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, kSessionManager, 0, platform::KEY_ALL_ACCESS);
    for (const char* name : {"PendingFileRenameOperations", "PendingFileRenameOperations2",
                             "PendingFileRenameOperations3", "AllowProtectedRenames"}) {
      try {
        key.DeleteValue(name);
      } catch (const TQ::YError&) {
      }
    }
  }
  static std::string Host(const std::string& name) {
    return (LibraryMachine::root() / "C" / name).string();
  }
  static void MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(Host(name)) << content;
  }
  static uint32_t AllowProtectedRenames() {
    TQ::YRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, kSessionManager, 0, platform::KEY_READ);
    return key.GetValueDWORD("AllowProtectedRenames");
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

TEST_F(PendingRename, ACommitAppendsWindowsFormAndTheBootCarriesItOut) {
  TQ::YFileUtil::MoveFileAtReboot("C:\\n.tmp", "C:\\n.txt");
  MakeFile("a.txt", "a");
  MakeFile("b.tmp", "new");
  MakeFile("b.txt", "old");
  TQ::YPendingRename pending;
  pending += std::make_pair(YString("C:\\a.txt"), YString());
  pending += std::make_pair(YString("C:\\b.tmp"), YString("C:\\b.txt"));
  pending += std::make_pair(YString("\\\\?\\Volume{1}\\c.tmp"), YString());
  EXPECT_EQ(pending.GetPendingRenameCount(), 3u);
  pending.Commit();
  EXPECT_EQ(pending.GetPendingRenameCount(), 0u);
  EXPECT_EQ(pending.GetLastCommittedCount(), 3u);
  EXPECT_EQ(AllowProtectedRenames(), 1u);
  EXPECT_EQ(PendingRenameStrings(),
            (std::vector<std::string>{"\\??\\C:\\n.tmp", "!\\??\\C:\\n.txt", "\\??\\C:\\a.txt", "",
                                      "\\??\\C:\\b.tmp", "!\\??\\C:\\b.txt",
                                      "\\??\\Volume{1}\\c.tmp", ""}));

  platform::BootMachine();
  EXPECT_FALSE(std::filesystem::exists(Host("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("b.tmp")));
  std::ifstream in(Host("b.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_TRUE(PendingRenameStrings().empty());
}

TEST_F(PendingRename, PairsBeyondOneMebibyteGoOnInTheNextValueWhole) {
  TQ::YPendingRename pending;
  const std::string longName(2000, 'x');
  for (int i = 0; i < 300; ++i)
    pending += std::make_pair(YString(("C:\\" + std::to_string(i) + longName).c_str()),
                              YString(("C:\\t" + std::to_string(i)).c_str()));
  pending.Commit();
  const std::vector<std::string> first = PendingRenameStrings();
  const std::vector<std::string> second = PendingRenameStrings(u"PendingFileRenameOperations2");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.size() % 2, 0u);
  EXPECT_EQ(first.size() + second.size(), 600u);
  EXPECT_EQ(second[1].substr(0, 6), "!\\??\\C");
}

TEST_F(PendingRename, AFailedCommitPutsEveryValueBack) {
  TQ::YFileUtil::DeleteFileAtReboot("C:\\kept.txt");
  const std::vector<std::string> before = PendingRenameStrings();
  TQ::YPendingRename pending;
  const std::string longName(3000, 'y');
  for (int i = 0; i < 200; ++i) pending += YString(("C:\\" + std::to_string(i) + longName).c_str());
  platform::RefuseRegistryValueWrites(u"AllowProtectedRenames", ERROR_ACCESS_DENIED);
  const TQ::YError error = Thrown([&] { pending.Commit(); });
  platform::RefuseRegistryValueWrites(nullptr, 0);
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t(ERROR_ACCESS_DENIED));
  EXPECT_EQ(PendingRenameStrings(), before);
  // Absent before the commit, so back as an empty value.
  EXPECT_TRUE(PendingRenameStrings(u"PendingFileRenameOperations2").empty());
}

TEST_F(PendingRename, RemovingAPathKeepsTheOtherPairsAndConcurrentCommits) {
  MakeFile("held.txt", "h");
  HANDLE held = nullptr;
  ASSERT_EQ(platform::Files()->CreateFile("C:\\held.txt", platform::GENERIC_READ, 0,
                                          platform::OPEN_EXISTING, 0, &held),
            0u);
  TQ::YFileUtil::MoveFileAtReboot("C:\\one.tmp", "C:\\one.txt");
  EXPECT_EQ(SvcGetRidOfTargetFile(0, "C:\\held.txt"), 0u);
  EXPECT_TRUE(std::filesystem::exists(Host("held.txt")));
  TQ::YFileUtil::MoveFileAtReboot("C:\\two.tmp", "C:\\two.txt");
  std::vector<std::string> all = PendingRenameStrings();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[2], "\\??\\C:\\held.txt");

  std::thread other([] {
    for (int i = 0; i < 20; ++i) {
      TQ::YPendingRename pending;
      pending += YString(("C:\\other" + std::to_string(i)).c_str());
      pending.Commit();
    }
  });
  EXPECT_EQ(SvcExtRemoveDefferedDeletePath(0, "C:\\held.txt"), 0u);
  other.join();
  all = PendingRenameStrings();
  EXPECT_EQ(std::count(all.begin(), all.end(), "\\??\\C:\\held.txt"), 0);
  EXPECT_EQ(all.size(), 4u + 40u);
  EXPECT_EQ(all[1], "!\\??\\C:\\one.txt");
  EXPECT_EQ(all[3], "!\\??\\C:\\two.txt");
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(std::count(all.begin(), all.end(), "\\??\\C:\\other" + std::to_string(i)), 1);
  platform::CloseHandle(held);
}

}  // namespace

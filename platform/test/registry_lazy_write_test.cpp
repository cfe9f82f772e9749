// Changed hives reach their files a delay after the change, in one write
// for every change of that stretch, and at once at the flush points; a
// write that fails is reported, fails the call and leaves the file and the
// keys as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/privileges.h"
#include "platform/registry.h"
#include "platform/test/support/temp_machine.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/test/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
using platform::KEY_ALL_ACCESS;

// The write failure reports; the lazy writer reports on its own thread.
std::mutex g_reportLock;
std::vector<std::string> g_reports;

void Record(const char* file, uint32_t error) {
  std::lock_guard<std::mutex> hold(g_reportLock);
  g_reports.push_back(std::string(file) + " " + std::to_string(error));
}

std::vector<std::string> Reports() {
  std::lock_guard<std::mutex> hold(g_reportLock);
  return g_reports;
}

void ClearReports() {
  std::lock_guard<std::mutex> hold(g_reportLock);
  g_reports.clear();
}

const char kSoftware[] = "C:\\Windows\\System32\\config\\SOFTWARE";

class RegistryLazyWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::StartTestClock();
    platform::SetRegistryWriteFailureReport(Record);
    ClearReports();
    platform::AdjustPrivilege("SeBackupPrivilege", true);
    platform::AdjustPrivilege("SeRestorePrivilege", true);
    ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kt", 0, KEY_ALL_ACCESS, &kt_,
                                       nullptr),
              0u);
    software_ = machine_.c() + "/Windows/System32/config/SOFTWARE";
    ASSERT_EQ(platform::FlushRegistry(), 0u);
  }
  void TearDown() override {
    platform::RegCloseKey(kt_);
    platform::RegistryBoot();
    platform::SetRegistryWriteFailureReport(nullptr);
    platform::StopTestClock();
  }

  void Set(const char16_t* name, const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    ASSERT_EQ(
        platform::RegSetValueEx(kt_, name, REG_SZ, reinterpret_cast<const uint8_t*>(wide.c_str()),
                                static_cast<uint32_t>((wide.size() + 1) * 2)),
        0u);
  }
  std::string InFile(const std::string& name) const {
    return ShellOutput("hivexget '" + software_ + "' '\\Kt' " + name + " 2>/dev/null");
  }
  ino_t Inode() const {
    struct stat st {};
    return stat(software_.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // A folder in the file's place: every write's rename into place fails.
  void Block() {
    fs::remove(software_);
    fs::create_directories(software_ + "/blocked");
  }
  void Unblock() { fs::remove_all(software_); }
  bool OnlyTheHiveFilesInItsFolder() const {
    for (const auto& entry : fs::directory_iterator(fs::path(software_).parent_path()))
      if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
    return true;
  }

  TempMachine machine_;
  HKEY kt_ = nullptr;
  std::string software_;
};

TEST_F(RegistryLazyWrite, ChangesReachTheFileInOneWriteOnceTheDelayPassed) {
  const ino_t before = Inode();
  ASSERT_NE(before, 0u);
  for (int i = 0; i < 40; ++i)
    Set((u"v" + std::u16string(1, char16_t(u'A' + i % 26)) +
         std::u16string(1, char16_t(u'a' + i / 26)))
            .c_str(),
        "value " + std::to_string(i));
  platform::AdvanceTestClock(platform::kRegistryLazyWriteMs - 1);
  EXPECT_EQ(Inode(), before) << "written before its delay passed";
  EXPECT_EQ(InFile("vAa"), "");

  platform::AdvanceTestClock(1);
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Inode() != before; }));
  EXPECT_EQ(InFile("vAa"), "value 0\n");
  EXPECT_EQ(InFile("vNb"), "value 39\n");

  // The next change starts a new stretch.
  const ino_t first = Inode();
  Set(u"later", "x");
  platform::AdvanceTestClock(platform::kRegistryLazyWriteMs);
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Inode() != first; }));
  EXPECT_EQ(InFile("later"), "x\n");
  EXPECT_TRUE(Reports().empty());
}

// Each call that writes the key's hive before it acts (after, for the
// restore) fails with the write's error while the file cannot be written,
// and writes it once it can. The test clock holds the lazy write back.
TEST_F(RegistryLazyWrite, FlushPointsFailWithTheWriteAndKeepTheOldState) {
  HKEY source = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(kt_, u"Source\\Sub", 0, KEY_ALL_ACCESS, &source, nullptr), 0u);
  platform::RegCloseKey(source);
  ASSERT_EQ(platform::RegSaveKey(kt_, u"C:\\source.hiv", nullptr), 0u);
  HKEY target = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(kt_, u"Target\\Old", 0, KEY_ALL_ACCESS, &target, nullptr), 0u);
  platform::RegCloseKey(target);
  ASSERT_EQ(platform::RegOpenKeyEx(kt_, u"Target", 0, KEY_ALL_ACCESS, &target), 0u);

  struct Row {
    const char* name;
    std::function<uint32_t()> call;
  };
  int saves = 0;
  const std::vector<Row> rows = {
      {"flush", [&] { return platform::RegFlushKey(kt_); }},
      {"save",
       [&] {
         const std::u16string file =
             u"C:\\save" + std::u16string(1, char16_t(u'0' + saves++)) + u".hiv";
         return platform::RegSaveKey(kt_, file.c_str(), nullptr);
       }},
      {"replace",
       [&] {
         return platform::RegReplaceKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", u"C:\\source.hiv",
                                        u"C:\\software.old");
       }},
      // Last: once it succeeds the target holds the source's keys.
      {"restore", [&] { return platform::RegRestoreKey(target, u"C:\\source.hiv", 8); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearReports();
    Set(u"Pending", row.name);
    Block();
    const uint32_t error = row.call();
    EXPECT_NE(error, 0u);
    EXPECT_EQ(Reports(),
              std::vector<std::string>{std::string(kSoftware) + " " + std::to_string(error)});
    EXPECT_TRUE(OnlyTheHiveFilesInItsFolder());
    char16_t name[16];
    uint32_t length = 16;
    EXPECT_EQ(platform::RegEnumKeyEx(target, 0, name, &length, nullptr), 0u);
    EXPECT_EQ(std::u16string(name), u"Old") << "a failed restore keeps the key's old content";

    Unblock();
    EXPECT_EQ(row.call(), 0u);
    EXPECT_EQ(InFile("Pending"), std::string(row.name) + "\n");
  }
  platform::RegCloseKey(target);
}

TEST_F(RegistryLazyWrite, FailedLazyWriteIsReportedAndTriedAgainADelayLater) {
  Set(u"Late", "after");
  Block();
  platform::AdvanceTestClock(platform::kRegistryLazyWriteMs);
  ASSERT_TRUE(runtime_fixture::WaitUntil([] { return !Reports().empty(); }));
  EXPECT_EQ(Reports()[0].rfind(std::string(kSoftware) + " ", 0), 0u) << Reports()[0];
  Unblock();
  platform::AdvanceTestClock(platform::kRegistryLazyWriteMs);
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Inode() != 0; }));
  EXPECT_EQ(InFile("Late"), "after\n");
  EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace

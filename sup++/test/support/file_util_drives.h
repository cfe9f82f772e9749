// The drives TQ::YFileUtil's tests run on: C: a host folder, E: an NTFS
// image mounted by ntfs-3g (skipped without FUSE, mkntfs or ntfs-3g).
#pragma once

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/reparse_data.h"
#include "sup/test/support/library_machine.h"

// One library start for the suite; each test runs on the drive its
// parameter names, in a folder of its own.
class FileUtil : public ::testing::TestWithParam<char> {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("FileUtil");
    std::filesystem::create_directories(LibraryMachine::root() / "E");
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[drives]\nC=C\nE=E\n[volume:E]\nntfs=E.ntfs\nsize=32\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  void SetUp() override {
    if (GetParam() == 'E') {
      if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
      used_ = true;
      const uint32_t error = platform::UseNtfsImages();
      if (error != 0) GTEST_SKIP() << "the NTFS image could not be mounted (error " << error << ")";
    }
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_)
      if (c == '/') c = '_';
    std::filesystem::create_directories(Host(""));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Host(""), ignored);
    if (used_) platform::LeaveNtfsImages();
  }

  bool OnImage() const { return GetParam() == 'E'; }
  // Windows and host paths of an entry in the test's folder.
  std::string Win(const std::string& relative) const {
    return std::string(1, GetParam()) + ":\\" + name_ + (relative.empty() ? "" : "\\" + relative);
  }
  std::string Host(const std::string& relative) const {
    std::string host = (LibraryMachine::root() / std::string(1, GetParam()) / name_).string();
    if (!relative.empty()) host += "/";
    for (char c : relative) host += c == '\\' ? '/' : c;
    return host;
  }
  void MakeFile(const std::string& relative, const std::string& content = "x") {
    std::ofstream(Host(relative)) << content;
  }
  void MakeDir(const std::string& relative) { std::filesystem::create_directories(Host(relative)); }
  // Reparse data on an entry, as any user could plant it.
  void Plant(const std::string& relative, const std::vector<uint8_t>& data) {
    ASSERT_EQ(platform::StoreReparseData(Host(relative), data), 0u);
  }
  uint32_t Xattr32(const std::string& relative, const char* name) {
    uint8_t raw[4] = {};
    EXPECT_EQ(lgetxattr(Host(relative).c_str(), name, raw, sizeof raw), 4);
    return uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 |
           uint32_t(raw[3]) << 24;
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  std::string name_;
  bool used_ = false;
};

INSTANTIATE_TEST_SUITE_P(Drives, FileUtil, ::testing::Values('C', 'E'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return info.param == 'C' ? std::string("Folder")
                                                    : std::string("NtfsImage");
                         });

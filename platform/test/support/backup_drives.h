// A machine for the backup-stream tests: C: a folder drive, E: and F: NTFS
// images (used only by tests that ask for them: UseImages skips the test
// without FUSE, mkntfs or ntfs-3g).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/ntfs_image.h"
#include "platform/test/support/temp_machine.h"

class BackupDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeDir("E");
    machine_.MakeDir("F");
    machine_.WriteIni(
        "[drives]\nC=C\nE=E\nF=F\n[volume:E]\nntfs=E.ntfs\nsize=16\n[volume:F]\nntfs=F.ntfs\n"
        "size=16\n");
  }
  void TearDown() override {
    for (HANDLE h : opened_) platform::Files()->CloseFile(h);
    if (images_) platform::LeaveNtfsImages();
  }
  // Call at the start of a test on E: or F:; returns false when skipped.
  bool UseImages() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return false;
    images_ = true;
    return platform::UseNtfsImages() == 0;
  }

  std::string Host(const std::string& relative) const { return machine_.root() + "/" + relative; }
  // Opens "X:\name" with backup semantics; closed at the end of the test.
  HANDLE Open(const std::string& path, uint32_t access, uint32_t disposition, uint32_t flags = 0) {
    HANDLE h = nullptr;
    EXPECT_EQ(platform::Files()->CreateFile(path, access, platform::FILE_SHARE_READ, disposition,
                                            platform::FILE_FLAG_BACKUP_SEMANTICS | flags, &h),
              0u)
        << path;
    if (h) opened_.push_back(h);
    return h;
  }
  HANDLE OpenRead(const std::string& path) {
    return Open(path, platform::GENERIC_READ, platform::OPEN_EXISTING);
  }
  HANDLE OpenWrite(const std::string& path) {
    return Open(path, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::CREATE_ALWAYS);
  }
  void Close(HANDLE h) {
    for (auto it = opened_.begin(); it != opened_.end(); ++it)
      if (*it == h) {
        opened_.erase(it);
        break;
      }
    EXPECT_EQ(platform::Files()->CloseFile(h), 0u);
  }
  // 3 MiB with 4 KiB of 'a' at 0 and of 'b' at 2 MiB, the rest holes.
  static void MakeSparseFile(const std::string& hostPath) {
    const int fd = open(hostPath.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(4096, 'a'), more(4096, 'b');
    EXPECT_EQ(pwrite(fd, data.data(), data.size(), 0), 4096);
    EXPECT_EQ(pwrite(fd, more.data(), more.size(), 2 << 20), 4096);
    EXPECT_EQ(ftruncate(fd, 3 << 20), 0);
    close(fd);
  }
  // The output of a shell command.
  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }
  static std::string Slurp(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempMachine machine_;
  bool images_ = false;
  std::vector<HANDLE> opened_;
};

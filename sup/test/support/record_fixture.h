// A temporary machine with the database directory C:\db for record and
// index file tests, raw access to the files on the host, and a file system
// wrapper that fails the writes to chosen files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/test/support/temp_machine.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/file/record_file.h"

// Fails every write to a file whose host path contains `target` while
// armed, and the flushes of the file ArmFlush names from its nth flush on;
// every other call goes through.
class FailingWrites : public platform::FileSystemWrapper {
 public:
  FailingWrites() : FileSystemWrapper(platform::PosixFileSystem()) {}

  void Arm(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
  }
  void Disarm() {
    Arm("");
    ArmFlush("", 0);
  }
  void ArmFlush(const std::string& target, uint32_t passing) {
    std::lock_guard<std::mutex> lock(mutex_);
    flushTarget_ = target;
    flushesPassing_ = passing;
  }
  uint32_t failures() const { return failures_; }

  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    uint32_t status =
        FileSystemWrapper::CreateFile(path, access, share, disposition, flags, handle);
    std::lock_guard<std::mutex> lock(mutex_);
    if (status == 0) paths_[*handle] = path;
    return status;
  }
  uint32_t CloseFile(HANDLE handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.erase(handle);
    }
    return FileSystemWrapper::CloseFile(handle);
  }
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!target_.empty() && paths_[handle].find(target_) != std::string::npos) {
        ++failures_;
        *done = 0;
        return 112;  // ERROR_DISK_FULL
      }
    }
    return FileSystemWrapper::WriteFile(handle, buffer, length, done);
  }
  uint32_t FlushFile(HANDLE handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!flushTarget_.empty() && paths_[handle].find(flushTarget_) != std::string::npos) {
        if (flushesPassing_ == 0) {
          ++failures_;
          return 1117;  // ERROR_IO_DEVICE
        }
        --flushesPassing_;
      }
    }
    return FileSystemWrapper::FlushFile(handle);
  }

 private:
  std::mutex mutex_;
  std::map<HANDLE, std::string> paths_;
  std::string target_;
  std::string flushTarget_;
  uint32_t flushesPassing_ = 0;
  uint32_t failures_ = 0;
};

class RecordFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kOpenAlways = 0x023;  // read and write, open always

  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    machine_.MakeDir("C/db");
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\db"), 0u);
  }
  void TearDown() override {
    platform::SetFiles(nullptr);
    const uint32_t types[] = {HANDLE_TYPE_RECORD, HANDLE_TYPE_INDEX, HANDLE_TYPE_CURSOR,
                              HANDLE_TYPE_FILE};
    for (uint32_t type : types) {
      uint32_t open = 0;
      SvcGetResourceCountOfType(type, &open);
      EXPECT_EQ(open, 0u) << "handles of type " << std::hex << type << " left open";
    }
    PrvReleasePathMap();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  std::string Host(const std::string& file) const { return machine_.c() + "/db/" + file; }
  static std::string PieceName(const std::string& name, uint32_t piece) {
    char text[16];
    snprintf(text, sizeof(text), " - %03u.dat", piece);
    return name + text;
  }
  bool Exists(const std::string& file) const { return machine_.Exists("C/db/" + file); }
  std::vector<uint8_t> Bytes(const std::string& file) const {
    std::ifstream in(Host(file), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // The header of a piece as it lies on disk.
  _tagSYSRECHDR DiskHeader(const std::string& name, uint32_t piece = 0) const {
    _tagSYSRECHDR header = {};
    std::vector<uint8_t> bytes = Bytes(PieceName(name, piece));
    if (bytes.size() >= sizeof(header)) memcpy(&header, bytes.data(), sizeof(header));
    return header;
  }
  // Record slot s of a piece as it lies on disk (empty when absent). Reads
  // only the slot: pieces may be sparse and large.
  std::vector<uint8_t> DiskSlot(const std::string& name, uint32_t piece, uint32_t slot,
                                uint32_t recordSize) const {
    std::ifstream in(Host(PieceName(name, piece)), std::ios::binary);
    in.seekg(
        static_cast<std::streamoff>(SYSREC_HEADER_SIZE + static_cast<uint64_t>(slot) * recordSize));
    std::vector<uint8_t> record(recordSize);
    in.read(reinterpret_cast<char*>(record.data()), recordSize);
    if (!in || in.gcount() != static_cast<std::streamsize>(recordSize)) return {};
    return record;
  }
  void WriteHost(const std::string& file, size_t offset, const void* data, size_t length) {
    std::fstream out(Host(file), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
  }

  TempMachine machine_;
};

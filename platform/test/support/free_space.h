// Free space that a test sets per host directory of a volume, through the
// free-space seam (platform/disk_space.h), for as long as the object lives.
// A directory the test did not set reports 1 TiB.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/disk_space.h"
#include "platform/types.h"

class FreeSpace {
 public:
  static constexpr uint64_t kMiB = 1ull << 20;
  static constexpr uint64_t kGiB = 1ull << 30;

  FreeSpace() { previous_ = platform::SetFreeSpaceQuery(&Query); }
  ~FreeSpace() {
    platform::SetFreeSpaceQuery(previous_);
    std::lock_guard<std::mutex> lock(Mutex());
    Table().clear();
  }
  FreeSpace(const FreeSpace&) = delete;
  FreeSpace& operator=(const FreeSpace&) = delete;

  // hostDir: the volume's root directory as the seam is asked for it.
  void Set(const std::string& hostDir, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(Mutex());
    Table()[Trimmed(hostDir)] = bytes;
  }
  // The volume's query then fails with ERROR_NOT_READY.
  void Fail(const std::string& hostDir) { Set(hostDir, kFails); }

 private:
  static constexpr uint64_t kFails = ~0ull;
  static std::string Trimmed(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  static uint32_t Query(const std::string& hostPath, uint64_t* bytes) {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Table().find(Trimmed(hostPath));
    if (found != Table().end() && found->second == kFails) return ERROR_NOT_READY;
    *bytes = found == Table().end() ? 1024 * kGiB : found->second;
    return ERROR_SUCCESS;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<std::string, uint64_t>& Table() {
    static std::map<std::string, uint64_t> table;
    return table;
  }

  platform::FreeSpaceQuery previous_;
};

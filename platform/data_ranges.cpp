/*
 * Lists where a file holds data, either by asking the host for its holes or by reading blocks and
 * testing them for zeros; the path decides which. Both ways pass their finds to AddRange in
 * ascending order, and it joins neighbours and drops empty pieces.
 */
#include "platform/data_ranges.h"

#include <errno.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/host_error.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"

namespace platform {
namespace {

void AddRange(uint64_t offset, uint64_t length,
              std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  if (length == 0) return;
  // A piece that starts where the last one ends extends it: (0, 4096) followed by 4096 bytes at
  // 4096 becomes (0, 8192).
  if (!ranges->empty() && ranges->back().first + ranges->back().second == offset)
    ranges->back().second += length;
  else
    ranges->emplace_back(offset, length);
}

// This moves the descriptor's file position; ClusterRanges uses pread and leaves it alone.
uint32_t SeekRanges(int fd, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  uint64_t at = 0;
  while (at < size) {
    const off_t data = lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) return Win32ErrorFromErrno(errno);
    // The file may be longer than size, so data found beyond it is left out.
    if (uint64_t(data) >= size) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return Win32ErrorFromErrno(errno);
    const uint64_t end = std::min<uint64_t>(uint64_t(hole), size);
    AddRange(uint64_t(data), end - uint64_t(data), ranges);
    at = end;
  }
  return ERROR_SUCCESS;
}

uint32_t ClusterRanges(int fd, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  struct statvfs vfs;
  uint64_t cluster = fstatvfs(fd, &vfs) == 0 && vfs.f_bsize ? vfs.f_bsize : 4096;
  // Keeps the block between 512 bytes and 1 MiB whatever the host reports, which bounds the
  // buffer.
  cluster = std::min<uint64_t>(std::max<uint64_t>(cluster, 512), 1 << 20);
  std::vector<char> block(static_cast<size_t>(cluster));
  for (uint64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<uint64_t>(cluster, size - at));
    const ssize_t n = pread(fd, block.data(), want, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    if (n == 0) break;  // shrank: the read of the data reports it
    // After a short read only the n bytes just read are tested, as the rest of the buffer is from
    // an earlier block.
    const bool zeros = std::all_of(block.begin(), block.begin() + n, [](char c) { return c == 0; });
    if (!zeros) AddRange(at, uint64_t(n), ranges);
    at += uint64_t(n);
  }
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t DataRanges(int fd, const std::string& hostPath, uint64_t size,
                    std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  ranges->clear();
  return IsOnNtfsImage(hostPath) ? ClusterRanges(fd, size, ranges) : SeekRanges(fd, size, ranges);
}

}  // namespace platform

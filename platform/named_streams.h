// Named data streams of host entries. On an NTFS image they are the
// volume's own, ntfs-3g's "user.<name>" extended attributes (at most
// 64 KiB each, Linux's limit for one attribute). On a btrfs drive
// (platform/btrfs_volume.h) they live in the volume's hidden ".kt-streams"
// folder, keyed by inode, so its snapshots hold them. On a folder drive they
// live in a store of their own under the machine root ("streams/"): one
// folder per entry, keyed by device and inode and stamped with the
// entry's birth time and generation, so a new file that reuses the inode
// of a deleted one starts without streams. Safe from any thread for
// different entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The names of the entry's streams, sorted. Win32 errors.
uint32_t ListNamedStreams(const std::string& hostPath, std::vector<std::string>* names);
// One stream's bytes; ERROR_FILE_NOT_FOUND when it has none of that name.
uint32_t ReadNamedStream(const std::string& hostPath, const std::string& name, std::string* data);
// The same without holding a large stream in memory: a descriptor of the
// folder store's file (*fd, the caller's to close), or on an image the
// bytes (*fd -1).
uint32_t OpenNamedStreamData(const std::string& hostPath, const std::string& name, int* fd,
                             std::string* data);

// Writes one stream whole: Open, Append its bytes, Commit; a writer
// dropped before Commit leaves the stream as it was.
class NamedStreamWriter {
 public:
  virtual ~NamedStreamWriter() = default;
  virtual uint32_t Append(const uint8_t* data, uint32_t length) = 0;
  virtual uint32_t Commit() = 0;
};
// A writer for a stream of size bytes. ERROR_FILE_TOO_LARGE on an image
// for more than 64 KiB (never cut), ERROR_INVALID_NAME for a name the
// drive cannot keep, else the Win32 error of the store.
uint32_t OpenNamedStream(const std::string& hostPath, const std::string& name, uint64_t size,
                         std::unique_ptr<NamedStreamWriter>* writer);

}  // namespace platform

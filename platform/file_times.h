// Times of entries as Windows keeps them (FILETIME values). On an NTFS
// image they are the volume's own ("system.ntfs_times": creation, last
// write, last access, change); on a folder drive the host's, with the
// creation time that the host cannot set kept in "user.kt.creation" (8
// bytes, little-endian). Links are not followed. Safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

struct EntryTimes {
  uint64_t creation;
  uint64_t lastAccess;
  uint64_t lastWrite;
  uint64_t change;
};

uint32_t ReadEntryTimes(const std::string& hostPath, EntryTimes* times);
// The host's times of a folder-drive entry from its statx record (basic
// stats and birth time), for an entry that keeps no creation time aside.
EntryTimes HostEntryTimes(const struct statx& sx);
// Sets the times given (null leaves one unchanged). ERROR_SUCCESS or the
// Win32 error.
uint32_t WriteEntryTimes(const std::string& hostPath, const uint64_t* creation,
                         const uint64_t* lastAccess, const uint64_t* lastWrite);

}  // namespace platform

/*
 * Reads and writes an entry's times as 64-bit counts of 100 ns since 1601, kept either in an NTFS
 * image's own attribute or in the host's times plus a small attribute for creation. Reading tries
 * the image first and falls back to the host. Writing to an image reads the current times first,
 * because its attribute is replaced as a whole. No state is kept between calls.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"

namespace platform {
namespace {

const char kCreationName[] = "user.kt.creation";
const char kNtfsTimesName[] = "system.ntfs_times";
const uint64_t kTicksPerSecond = 10000000ull;
const uint64_t kEpochTicks = 11644473600ull * kTicksPerSecond;  // 1601 to 1970

uint64_t Ticks(const struct statx_timestamp& t) {
  struct timespec ts = {time_t(t.tv_sec), long(t.tv_nsec)};
  const FILETIME ft = ToFileTime(ts);
  return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// Goes back from ticks to host time: kEpochTicks + 15000000 gives 1 s and 500000000 ns. Ticks at
// or before 1970 give zero, as the unsigned subtraction would otherwise wrap.
struct timespec HostTime(uint64_t ticks) {
  struct timespec ts = {0, 0};
  if (ticks > kEpochTicks) {
    ts.tv_sec = time_t((ticks - kEpochTicks) / kTicksPerSecond);
    ts.tv_nsec = long((ticks - kEpochTicks) % kTicksPerSecond * 100);
  }
  return ts;
}

}  // namespace

EntryTimes HostEntryTimes(const struct statx& sx) {
  EntryTimes times;
  times.lastAccess = Ticks(sx.stx_atime);
  times.lastWrite = Ticks(sx.stx_mtime);
  times.change = Ticks(sx.stx_ctime);
  // A file system without birth times leaves the mask bit clear; the last write then stands in for
  // creation.
  times.creation = (sx.stx_mask & STATX_BTIME) ? Ticks(sx.stx_btime) : times.lastWrite;
  return times;
}

uint32_t ReadEntryTimes(const std::string& hostPath, EntryTimes* times) {
  if (IsOnNtfsImage(hostPath)) {
    uint8_t raw[32];
    // A failure returns -1, which as an unsigned size can't equal 32, so it and a value of another
    // length both go on to the host's times.
    if (lgetxattr(hostPath.c_str(), kNtfsTimesName, raw, sizeof raw) == sizeof raw) {
      times->creation = Get64(raw);
      times->lastWrite = Get64(raw + 8);
      times->lastAccess = Get64(raw + 16);
      times->change = Get64(raw + 24);
      return ERROR_SUCCESS;
    }
  }
  struct statx sx;
  if (statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
            &sx) != 0)
    return Win32ErrorFromErrno(errno);
  *times = HostEntryTimes(sx);
  uint8_t raw[8];
  if (lgetxattr(hostPath.c_str(), kCreationName, raw, sizeof raw) == sizeof raw)
    times->creation = Get64(raw);
  return ERROR_SUCCESS;
}

uint32_t WriteEntryTimes(const std::string& hostPath, const uint64_t* creation,
                         const uint64_t* lastAccess, const uint64_t* lastWrite) {
  if (IsOnNtfsImage(hostPath)) {
    // The volume's own times, set whole: creation, last write, last access.
    EntryTimes now;
    const uint32_t error = ReadEntryTimes(hostPath, &now);
    if (error != ERROR_SUCCESS) return error;
    // The change time has no place in these 24 bytes, so a caller can't set it.
    uint8_t raw[24];
    Put64(raw, creation ? *creation : now.creation);
    Put64(raw + 8, lastWrite ? *lastWrite : now.lastWrite);
    Put64(raw + 16, lastAccess ? *lastAccess : now.lastAccess);
    if (lsetxattr(hostPath.c_str(), kNtfsTimesName, raw, sizeof raw, 0) != 0)
      return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }
  if (lastAccess || lastWrite) {
    struct timespec host[2];
    // UTIME_OMIT makes utimensat keep that time, so either one can be set alone.
    host[0] = lastAccess ? HostTime(*lastAccess) : timespec{0, UTIME_OMIT};
    host[1] = lastWrite ? HostTime(*lastWrite) : timespec{0, UTIME_OMIT};
    if (utimensat(AT_FDCWD, hostPath.c_str(), host, AT_SYMLINK_NOFOLLOW) != 0)
      return Win32ErrorFromErrno(errno);
  }
  if (creation) {
    uint8_t raw[8];
    Put64(raw, *creation);
    if (lsetxattr(hostPath.c_str(), kCreationName, raw, sizeof raw, 0) != 0)
      return Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

}  // namespace platform

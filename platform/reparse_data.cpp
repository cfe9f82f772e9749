#include "platform/reparse_data.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>

#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"
#include "platform/win_path.h"

namespace platform {
namespace {

const char kPlantedName[] = "user.kt.reparse";
const char kNtfsName[] = "system.ntfs_reparse_data";

const char* StoreName(const std::string& hostPath) {
  return IsOnNtfsImage(hostPath) ? kNtfsName : kPlantedName;
}

std::vector<uint8_t> Utf16Bytes(const std::string& text) {
  std::u16string wide;
  utf8::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
  std::vector<uint8_t> bytes;
  for (char16_t unit : wide) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// Header, the four name fields, then tail (flags and/or names).
std::vector<uint8_t> Buffer(uint32_t tag, uint32_t subOffset, uint32_t subLength,
                            uint32_t printOffset, uint32_t printLength,
                            const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> data(16);
  Put32(data.data() + 0, tag);
  Put16(data.data() + 4, uint16_t(uint32_t(8 + tail.size())));
  Put16(data.data() + 8, uint16_t(subOffset));
  Put16(data.data() + 10, uint16_t(subLength));
  Put16(data.data() + 12, uint16_t(printOffset));
  Put16(data.data() + 14, uint16_t(printLength));
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

// A host symbolic link as Windows shows one: relative targets keep their
// text, absolute ones are given their Windows form.
std::vector<uint8_t> HostLinkData(const std::string& target) {
  if (!target.empty() && target[0] == '/') {
    const std::string windows = ToWindowsPath(target);
    return SymbolicLinkReparseData(windows, "\\??\\" + windows, 0);
  }
  std::string relative = target;
  for (char& c : relative)
    if (c == '/') c = '\\';
  return SymbolicLinkReparseData(relative, relative, SYMLINK_FLAG_RELATIVE);
}

}  // namespace

std::vector<uint8_t> SymbolicLinkReparseData(const std::string& printName,
                                             const std::string& substituteName, uint32_t flags) {
  const std::vector<uint8_t> print = Utf16Bytes(printName);
  const std::vector<uint8_t> substitute = Utf16Bytes(substituteName);
  std::vector<uint8_t> tail(4);
  Put32(tail.data() + 0, flags);
  tail.insert(tail.end(), print.begin(), print.end());
  tail.insert(tail.end(), substitute.begin(), substitute.end());
  // Ended by a NUL inside the data, so a reader need not look past it.
  tail.push_back(0);
  tail.push_back(0);
  return Buffer(IO_REPARSE_TAG_SYMLINK, uint32_t(print.size()), uint32_t(substitute.size()), 0,
                uint32_t(print.size()), tail);
}

std::vector<uint8_t> MountPointReparseData(const std::string& substituteName,
                                           const std::string& printName) {
  const std::vector<uint8_t> substitute = Utf16Bytes(substituteName);
  const std::vector<uint8_t> print = Utf16Bytes(printName);
  std::vector<uint8_t> tail = substitute;
  tail.push_back(0);
  tail.push_back(0);
  tail.insert(tail.end(), print.begin(), print.end());
  tail.push_back(0);
  tail.push_back(0);
  return Buffer(IO_REPARSE_TAG_MOUNT_POINT, 0, uint32_t(substitute.size()),
                uint32_t(substitute.size() + 2), uint32_t(print.size()), tail);
}

std::vector<uint8_t> VolumeMountReparseData(const std::string& volumeGuid) {
  const std::string name = "\\??\\Volume" + volumeGuid + "\\";
  return MountPointReparseData(name, name);
}

uint32_t ReadReparseData(const std::string& hostPath, std::vector<uint8_t>* data) {
  data->assign(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
  const ssize_t n = lgetxattr(hostPath.c_str(), StoreName(hostPath), data->data(), data->size());
  if (n >= 8) {
    data->resize(size_t(n));
    return ERROR_SUCCESS;
  }
  data->clear();
  // Links take no user.* attributes (EPERM): theirs come from the link itself.
  if (n < 0 && errno != ENODATA && errno != ENOTSUP && errno != EPERM)
    return Win32ErrorFromErrno(errno);
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  // ntfs-3g shows its own reparse points as links; a link without data of
  // the volume's was made by the host and is none.
  if (!S_ISLNK(st.st_mode) || IsOnNtfsImage(hostPath)) return ERROR_NOT_A_REPARSE_POINT;
  std::string target(size_t(st.st_size) + 4096, '\0');
  const ssize_t length = readlink(hostPath.c_str(), &target[0], target.size());
  if (length < 0) return Win32ErrorFromErrno(errno);
  target.resize(size_t(length));
  *data = HostLinkData(target);
  return ERROR_SUCCESS;
}

bool HasStoredReparseData(const std::string& hostPath) {
  return lgetxattr(hostPath.c_str(), StoreName(hostPath), nullptr, 0) >= 8;
}

uint32_t StoreReparseData(const std::string& hostPath, const std::vector<uint8_t>& data) {
  if (data.size() < 8 || data.size() > MAXIMUM_REPARSE_DATA_BUFFER_SIZE)
    return ERROR_INVALID_PARAMETER;
  const bool ntfs = IsOnNtfsImage(hostPath);
  if (lsetxattr(hostPath.c_str(), ntfs ? kNtfsName : kPlantedName, data.data(), data.size(), 0) !=
      0)
    return Win32ErrorFromErrno(errno);
  // ntfs-3g now reports a link where the kernel still caches a file or
  // folder; FUSE answers the first look at such an entry with EIO and then
  // drops it. Look once here, so that the caller's next open finds the link.
  struct stat st;
  if (ntfs) lstat(hostPath.c_str(), &st);
  return ERROR_SUCCESS;
}

}  // namespace platform

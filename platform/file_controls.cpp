/*
 * Carries out a few file system control codes on an open descriptor. FileControl picks the action;
 * the helpers turn the descriptor into a host path, since reparse data and attribute bits are
 * reached by path. Fail records the error and returns false. *returned starts at 0, so a failure
 * before any output reports no bytes.
 */
#include "platform/file_controls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/reparse_data.h"
#include "platform/types.h"

namespace platform {
namespace {

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

bool GetReparsePoint(int fd, const std::string& mountedVolume, void* out, uint32_t outSize,
                     uint32_t* returned) {
  std::vector<uint8_t> data;
  // A mounted volume is answered with data built from its name, without looking at the descriptor.
  if (!mountedVolume.empty()) {
    data = VolumeMountReparseData(mountedVolume);
  } else {
    std::string host;
    uint32_t error = HostPathOfDescriptor(fd, &host);
    if (error == ERROR_SUCCESS) error = ReadReparseData(host, &data);
    if (error != ERROR_SUCCESS) return Fail(error);
  }
  // Below 8 bytes nothing is copied. Above that a short buffer gets the leading bytes: with 20
  // bytes of data and outSize 12, *returned is 12 and the call fails with ERROR_MORE_DATA.
  if (!out || outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const uint32_t copied = std::min<uint32_t>(outSize, uint32_t(data.size()));
  std::memcpy(out, data.data(), copied);
  *returned = copied;
  return copied == data.size() ? true : Fail(ERROR_MORE_DATA);
}

bool AddBits(int fd, uint32_t bits, uint32_t* returned) {
  std::string host;
  uint32_t error = HostPathOfDescriptor(fd, &host);
  if (error == ERROR_SUCCESS) error = AddAttributeBits(host, bits);
  if (error != ERROR_SUCCESS) return Fail(error);
  *returned = 0;
  return true;
}

}  // namespace

bool FileControl(int fd, const std::string& mountedVolume, uint32_t code, const void* in,
                 uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
  uint32_t ignored = 0;
  if (!returned) returned = &ignored;
  *returned = 0;
  switch (code) {
    case FSCTL_GET_REPARSE_POINT:
      return GetReparsePoint(fd, mountedVolume, out, outSize, returned);
    case FSCTL_SET_COMPRESSION: {
      if (!in || inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
      uint16_t format = 0;
      // Copied because the input pointer may not be aligned for a uint16_t.
      std::memcpy(&format, in, sizeof format);
      // COMPRESSION_FORMAT_NONE (0) asks for none: nothing is taken away here.
      return format == 0 ? true : AddBits(fd, FILE_ATTRIBUTE_COMPRESSED, returned);
    }
    case FSCTL_SET_SPARSE:
      return AddBits(fd, FILE_ATTRIBUTE_SPARSE_FILE, returned);
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace platform

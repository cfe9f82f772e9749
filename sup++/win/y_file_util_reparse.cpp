// Reparse points through TQ::YFileUtil: link and mount point targets and
// reparse tags.
#include <utf8.h>

#include <cstring>
#include <string>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/reparse_data.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup/core/status.h"
#include "sup/core/sup_types.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {
namespace {

// Windows limits reparse data to 16 KB, so one buffer of this size holds any reparse point and no
// second call is needed.
const uint32_t kReparseBufferSize = 16384;
// Offsets of the path buffers: a link has its flags first.
const uint32_t kLinkPathBuffer = 20;
// Eight bytes of common header and four 16-bit offsets and lengths; a link's 32-bit flags make it
// 20.
const uint32_t kMountPathBuffer = 16;
// A print name fits 4095 characters and the NUL.
const uint32_t kPrintNameChars = 4096;

// Does not return, which lets LinkText and the default case end with it instead of a value.
[[noreturn]] void BadReparseData(uint32_t line) {
  YRaise(SUP_EXC, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, line, kFileUtilSource,
         "TQ::YFileUtil::GetSymbolicLinkTargetFromHandle");
}

// Copied as bytes because the text need not be aligned for char16_t. The size is in UTF-16 units;
// 0 gives an empty text.
YString Utf8Of(const unsigned char* bytes, size_t units) {
  std::u16string wide(units, u'\0');
  std::memcpy(&wide[0], bytes, units * 2);
  std::string out;
  utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(out));
  return YString(std::move(out));
}

bool BeginsWithoutCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// A link's text runs from the path buffer to the first NUL within the bytes
// returned; without a NUL there the data is not trusted.
YString LinkText(const unsigned char* data, uint32_t returned) {
  // Checked before the subtraction: with fewer than 20 bytes the unsigned result would wrap to a
  // huge count and the loop would run past the buffer.
  if (returned < kLinkPathBuffer) BadReparseData(__LINE__);
  const uint32_t units = (returned - kLinkPathBuffer) / 2;
  const unsigned char* text = data + kLinkPathBuffer;
  for (uint32_t i = 0; i < units; ++i)
    if (platform::Get16(text + 2 * i) == 0) return Utf8Of(text, i);
  BadReparseData(__LINE__);
}

YString MountPointText(const unsigned char* data, uint32_t returned) {
  // The print name's offset and length, both in bytes, the offset counted from the path buffer at
  // 16.
  const uint32_t offset = platform::Get16(data + 12);
  const uint32_t length = platform::Get16(data + 14);
  // The name has to end within the bytes returned: offset 0 and length 40 need at least 56.
  if (uint64_t(kMountPathBuffer) + offset + length > returned) BadReparseData(__LINE__);
  // Lengths are halved to units: 8190 bytes are 4095 characters and pass, 8192 are 4096 and are
  // refused.
  if (length / 2 >= kPrintNameChars) BadReparseData(__LINE__);
  YString text = Utf8Of(data + kMountPathBuffer + offset, length / 2);
  if (BeginsWithoutCase(text, "\\??\\Volume")) {
    std::string replaced;
    const std::string from = "\\??\\Volume";
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
      replaced += text.substr(at, hit - at) + "\\\\?\\Volume";
    text = YString(replaced + text.substr(at));
  }
  // Another kind of target, such as a folder on a drive, is only traced and still returned.
  if (!BeginsWithoutCase(text, "\\\\?\\Volume") && ClassTraceOn(FILE_UTIL))
    Msg(FILE_UTIL, "YFileUtil::GetSymbolicLinkTargetFromHandle(): Expected guid path, but got %s",
        text.c_str());
  return text;
}

}  // namespace

YString GetSymbolicLinkTargetFromHandle(const YWinUtil::YWinHandle& link) {
  YHeapPtr<unsigned char> buffer(kReparseBufferSize, "buffer");
  unsigned char* data = buffer;
  // The zeros matter for short answers: a mount point of 8 bytes has offset and length 0 and fails
  // the size check, instead of being judged by stray memory.
  std::memset(data, 0, kReparseBufferSize);
  uint32_t returned = 0;
  if (!platform::DeviceIoControl(link.Value(), platform::FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                                 kReparseBufferSize, &returned)) {
    RaiseWin32(CRITICAL, platform::GetLastError(), false, __LINE__,
               "TQ::YFileUtil::GetSymbolicLinkTargetFromHandle");
  }
  // The common header is 8 bytes, its tag first. This also stops a failed call that left an error
  // of 0, since returned is then still 0.
  if (returned < 8) BadReparseData(__LINE__);
  switch (platform::Get32(data)) {
    case IO_REPARSE_TAG_SYMLINK: {
      const YString text = LinkText(data, returned);
      if (platform::Get32(data + 16) & platform::SYMLINK_FLAG_RELATIVE) {
        // Print and substitute name, both equal, one after the other.
        std::u16string wide;
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
        // Halved in UTF-16, so no UTF-8 sequence is cut in two. For a target ..\x the text is
        // ..\x..\x, 8 units; (8 + 1) / 2 keeps the first 4.
        wide.resize((wide.size() + 1) / 2);
        std::string half;
        utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(half));
        return YString(std::move(half));
      }
      const size_t substitute = text.find("\\??\\");
      return substitute == std::string::npos ? text : YString(text.substr(0, substitute));
    }
    case IO_REPARSE_TAG_MOUNT_POINT:
      return MountPointText(data, returned);
    default:
      BadReparseData(__LINE__);
  }
}

// Returns 0 both for a file without a reparse point and for a tag not listed below, so 0 does not
// prove an ordinary file.
uint32_t GetReparseType(HANDLE file) {
  YHeapPtr<unsigned char> buffer(kReparseBufferSize, "buffer");
  unsigned char* data = buffer;
  uint32_t returned = 0;
  if (!platform::DeviceIoControl(file, platform::FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                                 kReparseBufferSize, &returned)) {
    const uint32_t error = platform::GetLastError();
    try {
      RaiseWin32(CRITICAL, error, false, __LINE__, "TQ::YFileUtil::GetReparseType");
    } catch (const YError& raised) {
      // The usual answer for an ordinary file, hence a result and no failure; other errors are
      // thrown on.
      if (raised.GetOriginalCcode() == ERROR_NOT_A_REPARSE_POINT) return 0;
      throw;
    }
  }
  // The tag takes 4 bytes; with fewer the buffer, which is not cleared here, has none to read.
  if (returned < 4) return 0;
  const uint32_t tag = platform::Get32(data);
  switch (tag) {
    case IO_REPARSE_TAG_MOUNT_POINT:
    case IO_REPARSE_TAG_SYMLINK:
    case IO_REPARSE_TAG_SIS:
    case IO_REPARSE_TAG_DEDUP:
      return tag;
    default:
      return 0;
  }
}

// The attributes are asked first, so an entry without a reparse point is never opened. A missing
// one is traced and gives 0, but a failed open throws.
uint32_t GetReparseType(const YString& path) {
  const uint32_t attributes = GetFileAttributesNoException(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Msg(CRITICAL, "Attempting to get reparse type of missing file or directory: %s", path.c_str());
    return 0;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  // This open does not follow the reparse point; otherwise the query would be about the target and
  // not the link.
  const YWinUtil::YWinHandle file(OpenForBackupRead(path));
  return GetReparseType(file.Value());
}

}  // namespace YFileUtil
}  // namespace TQ

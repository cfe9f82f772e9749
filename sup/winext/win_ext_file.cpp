/*
 * Turns the library's file calls into platform calls and their results mostly into status codes.
 * Opening decodes a flag word into CreateFile arguments; each read or write then sets the handle's
 * position from the caller's offset before the transfer, so that position is state shared by all
 * users of a handle. Text results are copied out only when they fit, and leave an empty output
 * otherwise. The last three functions go through function pointers that may be null, which each
 * call tests first.
 */
#include "sup/winext/win_ext_file.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/create_file.h"
#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_pending_rename.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/winext/wide_text.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_table.h"

namespace {

// The open, read and write values are defaults for SvcExtMapOsError, used when an error has no
// row; the seek, move and fit values are returned directly.
const uint32_t kOpenFailed = 17;
const uint32_t kReadFailed = 18;
const uint32_t kWriteFailed = 19;
const uint32_t kSeekFailed = 20;
const uint32_t kMoveFailed = 82;
const uint32_t kDoesNotFit = 123;

// The open flags as CreateFile's arguments.
struct CreateArguments {
  uint32_t access, share, disposition, flags;
};

const platform::SECURITY_ATTRIBUTES* SecurityOf(const void* security) {
  return static_cast<const platform::SECURITY_ATTRIBUTES*>(security);
}

// Each group of bits is masked and decoded on its own. For example, 0x046 gives write access
// (0x002), shared reading (0x004) and CREATE_ALWAYS (0x040).
CreateArguments Decode(uint32_t openFlags) {
  CreateArguments a;
  switch (openFlags & 0x803) {
    case 0x001:
      a.access = platform::GENERIC_READ;
      break;
    case 0x002:
      a.access = platform::GENERIC_WRITE;
      break;
    case 0x800:
      a.access = 0;
      break;
    // No access bits at all also land here, as does 0x800 combined with 0x001 or 0x002, so these
    // open for reading and writing.
    default:
      a.access = platform::GENERIC_READ | platform::GENERIC_WRITE;
  }
  switch (openFlags & 0x01C) {
    case 0x004:
      a.share = platform::FILE_SHARE_READ;
      break;
    case 0x008:
      a.share = platform::FILE_SHARE_WRITE;
      break;
    case 0x00C:
    case 0x010:
      a.share = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
      break;
    // Undefined combinations such as 0x014 share nothing, just as 0 does.
    default:
      a.share = 0;
  }
  a.disposition = (openFlags & 0x040)   ? platform::CREATE_ALWAYS
                  : (openFlags & 0x020) ? platform::OPEN_ALWAYS
                                        : platform::OPEN_EXISTING;
  a.flags = FILE_ATTRIBUTE_NORMAL;
  // With this flag Windows expects offsets, lengths and buffer addresses aligned to the sector
  // size; the read and write functions pass the caller's values on without aligning them.
  if (openFlags & 0x100) a.flags |= platform::FILE_FLAG_NO_BUFFERING;
  if (openFlags & 0x200) a.flags |= platform::FILE_FLAG_WRITE_THROUGH;
  if (openFlags & 0x400) a.flags |= platform::FILE_FLAG_SEQUENTIAL_SCAN;
  return a;
}

// A null offset counts as failure, and the position reported back must equal the one asked for, so
// no transfer starts at another place.
bool Seek(HANDLE handle, const uint64_t* offset) {
  uint64_t position = 0;
  return offset && platform::Files()->SetFilePointer(handle, *offset, &position) == ERROR_SUCCESS &&
         position == *offset;
}

// A directory text into out when it fits in size bytes and size UTF-16
// units; its length in characters, else 0 and an empty output.
uint32_t PutDirectory(const std::string& dir, uint32_t size, char* out) {
  if (out && size > 0) *out = '\0';
  WideText wide(dir.c_str());
  if (!out || !wide.valid()) return 0;
  const size_t units = std::char_traits<char16_t>::length(wide.get());
  // Both counts need room for the NUL. Ten ASCII characters fit in size 11; if one of them is é,
  // the UTF-8 form has 11 bytes and needs size 12, while the result is still 10, the count of
  // UTF-16 units.
  if (units + 1 > size || dir.size() + 1 > size) return 0;
  Utf16ToUtf8(out, wide.get(), size);
  return uint32_t(units);
}

}  // namespace

uint32_t SvcExtOpenFileEx(const char* path, void* security, uint32_t flags, HANDLE* handle) {
  *handle = nullptr;
  // A null path is treated as a bad name: 123 has a row in the map, so the result is 15 and not
  // the default 17.
  if (!path) return SvcExtMapOsError(ERROR_INVALID_NAME, kOpenFailed);
  const CreateArguments a = Decode(flags);
  uint32_t error = platform::CreateFileW(path, a.access, a.share, SecurityOf(security),
                                         a.disposition, a.flags, handle);
  return error == ERROR_SUCCESS ? SVC_OK : SvcExtMapOsError(error, kOpenFailed);
}

uint32_t SvcExtOpenFile(const char* path, uint32_t flags, HANDLE* handle) {
  return SvcExtOpenFileEx(path, nullptr, flags, handle);
}

uint32_t SvcExtCloseFile(HANDLE handle) {
  // Files close through the file system in use, so that a wrapper sees it.
  if (platform::FindHandle(handle, platform::HandleKind::File))
    platform::Files()->CloseFile(handle);
  else if (handle)
    platform::CloseHandle(handle);
  return SVC_OK;
}

HANDLE SvcExtCreateFile(const char* path, uint32_t access, uint32_t share, void* security,
                        uint32_t disposition, uint32_t flags, HANDLE) {
  HANDLE handle = nullptr;
  uint32_t error = path ? platform::CreateFileW(path, access, share, SecurityOf(security),
                                                disposition, flags, &handle)
                        : uint32_t(ERROR_INVALID_NAME);
  if (error != ERROR_SUCCESS) {
    // The platform call returns its error as a value, so it is stored here for callers that follow
    // the Win32 convention.
    platform::SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

uint32_t SvcExtReadFile(HANDLE handle, const uint64_t* offset, uint32_t* length, void* buffer) {
  // On this return *length keeps the requested count; only a failed read sets it to 0.
  if (!Seek(handle, offset)) return kSeekFailed;
  uint32_t done = 0;
  uint32_t error = platform::Files()->ReadFile(handle, buffer, *length, &done);
  if (error != ERROR_SUCCESS) {
    *length = 0;
    return SvcExtMapOsError(error, kReadFailed);
  }
  *length = done;
  return SVC_OK;
}

uint32_t SvcExtWriteFile(HANDLE handle, const uint64_t* offset, uint32_t* length,
                         const void* buffer) {
  // As in reading, a failed seek leaves *length alone. A short write still gives SVC_OK, so
  // callers compare *length with what they asked for.
  if (!Seek(handle, offset)) return kSeekFailed;
  uint32_t done = 0;
  uint32_t error = platform::Files()->WriteFile(handle, buffer, *length, &done);
  if (error != ERROR_SUCCESS) {
    *length = 0;
    return SvcExtMapOsError(error, kWriteFailed);
  }
  *length = done;
  return SVC_OK;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 0x100000005.
uint32_t SvcExtGetOffsetFromQword(uint64_t* offset, _tagQword qword) {
  if (!offset) return SVC_BAD_ARGUMENT;
  *offset = uint64_t(qword.high) << 32 | qword.low;
  return SVC_OK;
}

uint32_t SvcExtGetQwordFromOffset(_tagQword* qword, const uint64_t* offset) {
  if (!qword || !offset) return SVC_BAD_ARGUMENT;
  // The narrowing cast drops the upper 32 bits, so 0x100000005 splits back into low 5 and high 1.
  qword->low = uint32_t(*offset);
  qword->high = uint32_t(*offset >> 32);
  return SVC_OK;
}

uint32_t SvcExtMoveFile(const char* existing, const char* newPath) {
  if (!existing || !newPath) return kMoveFailed;
  return platform::Files()->MoveFile(existing, newPath) == ERROR_SUCCESS ? SVC_OK : kMoveFailed;
}

uint32_t SvcExtDeferredDeleteFile(const char* path) {
  return SvcExtDeferredMoveFile(path, nullptr, 1);
}

// Both kinds of exception end here, so neither reaches a caller that expects only a status code.
uint32_t SvcExtRemoveDefferedDeletePath(uint32_t index, const char* path) {
  try {
    TQ::YPendingRename::RemovePath(TQ::YUtil::GetPathName(index, path ? path : ""));
  } catch (const TQ::YError&) {
    // Nothing pending to take out, or no path: the boot list stays as it is.
  } catch (const std::bad_alloc&) {
  }
  return SVC_OK;
}

uint32_t SvcExtGetTempPath(uint32_t size, char* out) {
  return PutDirectory(platform::TempPath(), size, out);
}

uint32_t SvcExtGetSystemDirectory(uint32_t size, char* out) {
  return PutDirectory(platform::SystemDirectory(), size, out);
}

uint32_t SvcExtGetWindowsDirectory(uint32_t size, char* out) {
  return PutDirectory(platform::WindowsDirectory(), size, out);
}

uint32_t SvcExtExpandEnvironmentStrings(const char* text, char* out, uint32_t size) {
  if (out && size > 0) *out = '\0';
  if (!text || !out) return 0;
  // Building the string can throw; the handler then returns 0 with the output already emptied
  // above.
  try {
    const std::string expanded = platform::ExpandEnvironmentStrings(text);
    if (expanded.size() + 1 > size) return 0;
    std::memcpy(out, expanded.c_str(), expanded.size() + 1);
    return uint32_t(expanded.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Unlike most functions here, this returns Windows error numbers unmapped, so its results must not
// be compared with SVC codes.
uint32_t SvcExtGetFileInfo(const char* path, void* fixedFileInfo) {
  if (!path || !fixedFileInfo) return ERROR_INVALID_PARAMETER;
  uint32_t size = 0;
  uint32_t error = platform::GetFileVersionInfoSize(path, &size);
  if (error != ERROR_SUCCESS) return error;
  void* block = nullptr;
  if (SvcAllocateMemory(size + 1, 0, nullptr, &block) != SVC_OK) return ERROR_NOT_ENOUGH_MEMORY;
  error = platform::GetFileVersionInfo(path, size, block);
  const platform::FixedFileInfo* fixed = nullptr;
  // The error is carried along instead of returned, so that every outcome after the allocation
  // reaches the release below.
  if (error == ERROR_SUCCESS && !platform::QueryFixedFileInfo(block, size, &fixed))
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  // Copied before the release because fixed may point into block. The caller's buffer is written
  // only on success.
  if (error == ERROR_SUCCESS) std::memcpy(fixedFileInfo, fixed, sizeof *fixed);
  SvcReleaseMemory(block);
  return error;
}

uint32_t SvcExtCreateSymbolicLink(const char* link, const char* target, uint32_t flags) {
  if (!g_pfnCreateSymbolicLinkW) return SVC_NOT_SUPPORTED;
  WideText wideLink(link), wideTarget(target);
  // Text that cannot be converted is reported as a bad name, which maps to 15.
  if (!wideLink.valid() || !wideTarget.valid())
    return SvcExtMapOsError(ERROR_INVALID_NAME, SVC_OS_FAILURE);
  if (g_pfnCreateSymbolicLinkW(wideLink.get(), wideTarget.get(), flags)) return SVC_OK;
  return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
}

uint32_t SvcExtGetFinalPathNameByHandle(HANDLE handle, char* out, uint32_t size, uint32_t flags) {
  // Emptied before the first return, so every failure leaves an empty string when there is room
  // for one.
  if (out && size > 0) *out = '\0';
  if (!g_pfnGetFinalPathNameByHandleW) return SVC_NOT_SUPPORTED;
  if (!out || size == 0) return SvcExtMapOsError(ERROR_INVALID_PARAMETER, SVC_OS_FAILURE);
  std::unique_ptr<char16_t[]> path(new (std::nothrow) char16_t[size]);
  if (!path) return SVC_OUT_OF_MEMORY;
  const uint32_t length = g_pfnGetFinalPathNameByHandleW(handle, path.get(), size, flags);
  if (length == 0) return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
  // Too small: Windows answers the size it needs and leaves no path.
  if (length >= size) return kDoesNotFit;
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four for two units,
  // so 10 units fit in 31 bytes.
  const uint32_t bytes = length * 3 + 1;
  std::unique_ptr<char[]> utf8(new (std::nothrow) char[bytes]);
  if (!utf8) return SVC_OUT_OF_MEMORY;
  if (!Utf16ToUtf8(utf8.get(), path.get(), bytes)) return SVC_OS_FAILURE;
  const size_t used = std::strlen(utf8.get()) + 1;
  // The path can pass the unit check and still fail here: with size 20, 19 units including one é
  // take 20 bytes plus the NUL, 21 in all.
  if (used > size) return kDoesNotFit;
  std::memcpy(out, utf8.get(), used);
  return SVC_OK;
}

uint32_t SvcExtGetFileInformationByHandleEx(HANDLE handle, uint32_t infoClass, void* buffer,
                                            uint32_t size) {
  if (!g_pfnGetFileInformationByHandleEx) return SVC_NOT_SUPPORTED;
  // The arguments pass through unchanged. The layout written depends on infoClass, so the caller
  // must supply a buffer that suits the class.
  if (g_pfnGetFileInformationByHandleEx(handle, infoClass, buffer, size)) return SVC_OK;
  return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
}

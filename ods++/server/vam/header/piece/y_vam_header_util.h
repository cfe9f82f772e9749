// Readers of a file metadata header in either layout. Each takes the header
// with the number of bytes it holds and throws TQ::YError:
// - 36 (CRITICAL, "TQ::YHeapPtr<unsigned char>::Cast") when the header
//   holds fewer than 20 bytes, or, after the signature test, fewer than
//   its layout's least (138 Windows, 82 other);
// - 3136 (CRITICAL, "Unrecognized header signature 0x...") when the
//   layout does not carry the value;
// - 3136 "Corrupt header" from GetFilePath when the other layout's list
//   ends before entry n.
// Path lists are walked only within the bytes given: a Windows list that
// reaches the end without its end marker ends there.
#pragma once

#include <cstdint>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/text/y_string.h"

namespace YVamHeaderUtil {

enum : uint32_t { STATUS_BAD_HEADER = 3136 };

uint64_t GetFileSize(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);
uint32_t GetFileAttributesW(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);
// Windows layout only.
uint64_t GetCreateTime(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);
uint64_t GetLastAccessTime(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);
uint64_t GetLastWriteTime(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);
// Windows: the stored count. Other: the entries, less the first when the
// byte at 80 says it is no path.
uint32_t GetFilePathCount(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);
// Windows: the text of entry n before its '*', empty once the list has
// ended. Other: entry n.
TQ::YString GetFilePath(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size, uint32_t n);

// The signature error of function (source "YVamHeaderUtil.hpp" unless
// given).
[[noreturn]] void RaiseSignature(uint32_t line, const char* function, uint32_t signature,
                                 const char* source = "YVamHeaderUtil.hpp");
// The 36 of a header shorter than needed.
void CheckSize(uint32_t size, uint32_t needed);
// The layout of a header of at least 20 bytes, with its least size
// checked; the signature error of function for any other signature.
uint32_t CheckLayout(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size, const char* function);

// The Windows list's entries as UTF-16 units from offset 136 to the end
// of the bytes given (an odd last byte left out).
struct YWindowsPathList {
  const char16_t* units;
  uint32_t count;
  // Index of the unit after entry at (its text and both NUL units), or
  // count when the entry runs to the end.
  uint32_t Pass(uint32_t at) const;
  // Whether the list has ended at unit at (a line feed, or the end).
  bool EndsAt(uint32_t at) const { return at >= count || units[at] == u'\n'; }
  // Whether the entry at unit at has its NUL before the end.
  bool Terminated(uint32_t at) const;
  // The text of the entry at unit at, up to its NUL or the end.
  TQ::YString Entry(uint32_t at) const;
};
YWindowsPathList WindowsPathList(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);

// The other layout's list: entries from offset 81, each followed by its
// NUL and one more byte; an empty entry or the end of the bytes ends it.
struct YOtherEntryList {
  const char* bytes;  // the whole header
  uint32_t size;

  bool EndsAt(uint32_t at) const { return at >= size || bytes[at] == 0; }
  // Whether the entry at offset at has its NUL before the end.
  bool Terminated(uint32_t at) const;
  // Offset after the entry at (its NUL and one more byte), at most size.
  uint32_t Pass(uint32_t at) const;
  // The start of the first counted entry (past one that is no path).
  uint32_t First() const;
};
YOtherEntryList OtherEntryList(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size);

}  // namespace YVamHeaderUtil

/*
 * Reads values out of a file metadata header given as raw bytes and a size. The value readers
 * first go through CheckLayout, which makes sure the fixed part is there and tells which layout
 * applies. Paths are then reached through one of two list types that step from entry to entry by
 * index, with EndsAt, Terminated and Pass holding the walk within the size. The lists own nothing
 * and are valid as long as the header's bytes stay in place.
 */
#include "ods++/server/vam/header/piece/y_vam_header_util.h"

#include <cstring>
#include <string>
#include <vector>

#include "sup++/core/y_heap_ptr.h"
#include "sup++/util/number_string.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

using TQ::YString;

namespace YVamHeaderUtil {

void RaiseSignature(uint32_t line, const char* function, uint32_t signature, const char* source) {
  const YString info =
      "Unrecognized header signature " + TQ::YUtil::NumberToString(signature, true);
  TQ::YRaiseInfo(CRITICAL, STATUS_BAD_HEADER, 0, line, source, function, info.c_str());
}

void CheckSize(uint32_t size, uint32_t needed) {
  if (size < needed) TQ::YHeapPtrRaiseRange(__LINE__, "unsigned char", "Cast");
}

// The size is tested twice: the first 20 bytes must be there before the signature can be read, and
// the signature then decides how much more is needed. A caller gets one of the two known
// signatures back, so testing for Windows is enough to choose a branch.
uint32_t CheckLayout(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size, const char* function) {
  CheckSize(size, VAM_FILE_METADATA_BASE_SIZE);
  const uint32_t signature = header->base.signature;
  if (signature == VAM_FILE_METADATA_SIGNATURE_WINDOWS)
    CheckSize(size, sizeof(_tagVAM_FILE_METADATA_WINDOWS));
  else if (signature == VAM_FILE_METADATA_SIGNATURE_OTHER)
    CheckSize(size, sizeof(_tagVAM_FILE_METADATA_OTHER));
  else
    RaiseSignature(__LINE__, function, signature);
  return signature;
}

bool YWindowsPathList::Terminated(uint32_t at) const {
  while (at < count && units[at] != 0) ++at;
  return at < count;
}

uint32_t YWindowsPathList::Pass(uint32_t at) const {
  while (at < count && units[at] != 0) ++at;
  // Steps over both NUL units. For the units "a*", NUL, NUL, line feed, Pass(0) stops at 2 and
  // returns 4, where EndsAt sees the line feed. An entry without NUL overshoots and is brought
  // back to count.
  at += 2;
  return at < count ? at : count;
}

YString YWindowsPathList::Entry(uint32_t at) const {
  std::vector<char16_t> text;
  while (at < count && units[at] != 0) text.push_back(units[at++]);
  text.push_back(0);
  // A UTF-16 unit becomes at most three bytes of UTF-8, so seven per unit leave ample room; the
  // text is then taken up to its first NUL.
  std::string utf8(text.size() * 7, '\0');
  Utf16ToUtf8(&utf8[0], text.data(), static_cast<uint32_t>(utf8.size()));
  return YString(utf8.c_str());
}

// The size must be at least 136, or the subtraction wraps; callers check the layout's least size
// first. A size of 155 gives 19 / 2 = 9 units.
YWindowsPathList WindowsPathList(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(header);
  return {reinterpret_cast<const char16_t*>(bytes + VAM_FILE_METADATA_WINDOWS_PATHS),
          (size - VAM_FILE_METADATA_WINDOWS_PATHS) / 2};
}

bool YOtherEntryList::Terminated(uint32_t at) const {
  // The bound is tested first, so that size - at cannot wrap.
  return at < size && memchr(bytes + at, 0, size - at) != nullptr;
}

uint32_t YOtherEntryList::Pass(uint32_t at) const {
  if (!Terminated(at)) return size;
  const auto* nul = static_cast<const char*>(memchr(bytes + at, 0, size - at));
  // Worked out in 64 bits so that adding 2 cannot wrap near the top of the range. An entry "/a/b"
  // at 81 has its NUL at 85, and the next entry starts at 87.
  const uint64_t next = static_cast<uint64_t>(nul - bytes) + 2;
  return next < size ? static_cast<uint32_t>(next) : size;
}

uint32_t YOtherEntryList::First() const {
  uint32_t at = VAM_FILE_METADATA_OTHER_ENTRIES;
  const auto* header = reinterpret_cast<const _tagVAM_FILE_METADATA_OTHER*>(bytes);
  if (header->firstIsNotPath && !EndsAt(at)) at = Pass(at);
  return at;
}

YOtherEntryList OtherEntryList(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  return {reinterpret_cast<const char*>(header), size};
}

uint64_t GetFileSize(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  CheckLayout(header, size, "YVamHeaderUtil::GetFileSize");
  return header->windows.fileSize;  // the same place in both layouts
}

uint32_t GetFileAttributesW(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  CheckLayout(header, size, "YVamHeaderUtil::GetFileAttributesW");
  // Read through the Windows struct whichever of the two layouts the header has.
  return header->windows.attributes;
}

uint64_t GetCreateTime(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  const char* function = "YVamHeaderUtil::GetCreateTime";
  // The other layout passes CheckLayout but has no creation time to give, so it meets the same
  // error as an unknown signature.
  if (CheckLayout(header, size, function) != VAM_FILE_METADATA_SIGNATURE_WINDOWS)
    RaiseSignature(__LINE__, function, header->base.signature);
  return header->windows.creationTime;
}

uint64_t GetLastAccessTime(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  CheckLayout(header, size, "YVamHeaderUtil::GetLastAccessTime");
  return header->windows.lastAccessTime;
}

uint64_t GetLastWriteTime(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  CheckLayout(header, size, "YVamHeaderUtil::GetLastWriteTime");
  return header->windows.lastWriteTime;
}

uint32_t GetFilePathCount(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size) {
  if (CheckLayout(header, size, "YVamHeaderUtil::GetFilePathCount") ==
      VAM_FILE_METADATA_SIGNATURE_WINDOWS)
    return header->windows.pathCount;
  const YOtherEntryList list = OtherEntryList(header, size);
  uint32_t count = 0;
  // An entry cut off by the end still counts as one, though GetFilePath raises an error when asked
  // for it.
  for (uint32_t at = list.First(); !list.EndsAt(at); at = list.Pass(at)) ++count;
  return count;
}

YString GetFilePath(const _tagVAM_FILE_METADATA_HDR* header, uint32_t size, uint32_t n) {
  const char* function = "YVamHeaderUtil::GetFilePath";
  if (CheckLayout(header, size, function) == VAM_FILE_METADATA_SIGNATURE_WINDOWS) {
    const YWindowsPathList list = WindowsPathList(header, size);
    uint32_t at = 0;
    for (uint32_t passed = 0; passed < n; ++passed) {
      at = list.Pass(at);
      // An n past the last entry gives an empty path here, whereas the other layout below raises
      // an error.
      if (list.EndsAt(at)) return YString();
    }
    if (list.EndsAt(at) || !list.Terminated(at)) return YString();
    return list.Entry(at).Split("*").first;
  }
  const YOtherEntryList list = OtherEntryList(header, size);
  uint32_t at = list.First();
  for (uint32_t passed = 0; passed < n && !list.EndsAt(at); ++passed) at = list.Pass(at);
  // An entry that runs to the end of the bytes has lost its terminator.
  if (list.EndsAt(at) || !list.Terminated(at))
    TQ::YRaiseInfo(CRITICAL, STATUS_BAD_HEADER, 0, __LINE__, "YVamHeaderUtil.hpp", function,
                   "Corrupt header");
  return YString(list.bytes + at);
}

}  // namespace YVamHeaderUtil

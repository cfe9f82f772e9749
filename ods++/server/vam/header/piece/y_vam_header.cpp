/*
 * Reads and rewrites a file metadata header held in the object's own buffer. The readers hand the
 * bytes and their count to the YVamHeaderUtil functions, which check layout and bounds. The path
 * rewrites choose a layout by signature and write a new list over the start of the old one,
 * growing the buffer first where the new path needs more room. RelocateFilePaths works on copies
 * of the paths and passes the new text to SetFilePath. Views and lists point into the buffer, so
 * take them again after a growth or resize.
 */
#include "ods++/server/vam/header/piece/y_vam_header.h"

#include <cstring>
#include <string>
#include <vector>

#include "sup++/file/path_confinement.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

using TQ::YString;
namespace Util = YVamHeaderUtil;

namespace {

const char kSource[] = "YVamHeader.cpp";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The text after the first n components of path, without leading
// separators.
const char* SkipComponents(const char* path, uint32_t n) {
  // A run of separators counts as one, and a path with fewer than n components leaves the pointer
  // on its NUL, giving an empty rest. With n = 2, "C:\a\b.txt" gives "b.txt".
  for (; n; --n) {
    while (IsSeparator(*path)) ++path;
    while (*path && !IsSeparator(*path)) ++path;
  }
  while (IsSeparator(*path)) ++path;
  return path;
}

// Splits as SkipComponents does, so a count taken from a folder can be used to skip that folder in
// a longer path. "C:\data\" counts 2, as the trailing separator starts no component.
uint32_t CountComponents(const char* path) {
  uint32_t count = 0;
  for (;;) {
    while (IsSeparator(*path)) ++path;
    if (!*path) return count;
    ++count;
    while (*path && !IsSeparator(*path)) ++path;
  }
}

std::vector<char16_t> ToUtf16(const YString& text) {
  // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count plus one for the NUL
  // is enough.
  std::vector<char16_t> units(text.size() + 1);
  if (!Utf8ToUtf16(units.data(), text.c_str(), static_cast<uint32_t>(units.size())))
    TQ::YRaiseInfo(CRITICAL, SVC_BAD_UTF8, 0, __LINE__, kSource, "YVamHeader::SetFilePath",
                   text.c_str());
  // Drops the NUL and the unused tail, so that size() is the text length and the caller can append
  // its own end marks.
  units.resize(std::char_traits<char16_t>::length(units.data()));
  return units;
}

}  // namespace

const _tagVAM_FILE_METADATA_HDR* YVamHeader::View() const {
  return reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(Cast<_tagVAM_FILE_METADATA_BASE>());
}

uint64_t YVamHeader::GetFileSize() const { return Util::GetFileSize(View(), Size()); }
uint32_t YVamHeader::GetFilePathCount() const { return Util::GetFilePathCount(View(), Size()); }
uint32_t YVamHeader::GetFileAttributesW() const { return Util::GetFileAttributesW(View(), Size()); }
uint64_t YVamHeader::GetLastAccessTime() const { return Util::GetLastAccessTime(View(), Size()); }
uint64_t YVamHeader::GetLastWriteTime() const { return Util::GetLastWriteTime(View(), Size()); }
uint64_t YVamHeader::GetCreateTime() const { return Util::GetCreateTime(View(), Size()); }
YString YVamHeader::GetFilePath(uint32_t n) const { return Util::GetFilePath(View(), Size(), n); }

uint32_t YVamHeader::GetReparseType() const {
  return Cast<_tagVAM_FILE_METADATA_WINDOWS>()->reparseTag;
}

std::pair<YString, YString> YVamHeader::GetPathList() const {
  const auto* header =
      reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(Cast<_tagVAM_FILE_METADATA_WINDOWS>());
  const Util::YWindowsPathList list = Util::WindowsPathList(header, Size());
  std::pair<YString, YString> first;
  // Terminated keeps out an entry cut off by the end of the bytes, whose text may be incomplete.
  // Pass moves at forward on each round and stops at the unit count, so the walk ends even without
  // a line feed.
  for (uint32_t at = 0; !list.EndsAt(at) && list.Terminated(at); at = list.Pass(at)) {
    std::pair<YString, YString> entry = list.Entry(at).Split("*");
    if (!entry.second.empty()) return entry;
    // Kept as the answer for a list without short names; a list that ends at once leaves both
    // strings empty.
    if (at == 0) first = entry;
  }
  return first;
}

std::vector<std::pair<YString, YString>> YVamHeader::GetPathEntries() const {
  const auto* header =
      reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(Cast<_tagVAM_FILE_METADATA_WINDOWS>());
  const Util::YWindowsPathList list = Util::WindowsPathList(header, Size());
  std::vector<std::pair<YString, YString>> entries;
  for (uint32_t at = 0; !list.EndsAt(at) && list.Terminated(at); at = list.Pass(at))
    entries.push_back(list.Entry(at).Split("*"));
  return entries;
}

void YVamHeader::SetFilePath(const YString& path) {
  // View needs just the 20 bytes that hold the signature; the layout's own least size is checked
  // in the method chosen below.
  const uint32_t signature = View()->base.signature;
  if (signature == VAM_FILE_METADATA_SIGNATURE_WINDOWS)
    SetWindowsPath(path);
  else if (signature == VAM_FILE_METADATA_SIGNATURE_OTHER)
    SetOtherPath(path);
  else
    Util::RaiseSignature(__LINE__, "YVamHeader::SetFilePath", signature, kSource);
}

void YVamHeader::SetWindowsPath(const YString& path) {
  Util::CheckSize(Size(), sizeof(_tagVAM_FILE_METADATA_WINDOWS));
  const Util::YWindowsPathList list =
      Util::WindowsPathList(reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(m_block), Size());
  // Length of the old first entry's text, its '*' and short name included; this many units are
  // known to lie within the buffer.
  uint32_t firstUnits = 0;
  while (firstUnits < list.count && list.units[firstUnits] != 0) ++firstUnits;
  std::vector<char16_t> entry = ToUtf16(path);
  const uint32_t pathBytes = static_cast<uint32_t>(entry.size() * 2);
  // The new list takes pathBytes + 10 bytes, and the old first entry's bytes count towards
  // pathBytes + 20. A 4-unit path over a 5-unit entry has 10 < 28, so the buffer grows by 18.
  // Without growth the old entry alone is long enough to hold the new list.
  if (firstUnits * 2 < pathBytes + 20) Grow(pathBytes + 20 - firstUnits * 2);
  entry.insert(entry.end(), {u'*', 0, 0, u'\n', u'\n'});
  Copy(VAM_FILE_METADATA_WINDOWS_PATHS, entry.data(), static_cast<uint32_t>(entry.size() * 2));
  auto* header = Cast<_tagVAM_FILE_METADATA_WINDOWS>();
  header->pathCount = 1;
  // The list is now the path, '*', two NULs and two line feeds.
  header->base.headerLength = VAM_FILE_METADATA_WINDOWS_PATHS + pathBytes + 10;
}

void YVamHeader::SetOtherPath(const YString& path) {
  Util::CheckSize(Size(), sizeof(_tagVAM_FILE_METADATA_OTHER));
  const Util::YOtherEntryList list =
      Util::OtherEntryList(reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(m_block), Size());
  uint32_t replaced = VAM_FILE_METADATA_OTHER_ENTRIES;
  std::string rewritten;
  // The first entry is not a path here, so its text is copied out with its NUL and following byte
  // before the buffer changes, and the path to replace is the one after it.
  if (Cast<_tagVAM_FILE_METADATA_OTHER>()->firstIsNotPath && list.Terminated(replaced)) {
    rewritten.assign(list.bytes + replaced);
    rewritten.append(2, '\0');
    replaced = list.Pass(replaced);
  }
  // Measured before growth, because list points into the present buffer. The EndsAt test comes
  // first, as it also keeps Size() - replaced from wrapping when replaced lies at the end.
  const uint32_t replacedBytes =
      list.EndsAt(replaced)
          ? 0
          : static_cast<uint32_t>(strnlen(list.bytes + replaced, Size() - replaced)) + 1;
  const uint32_t pathBytes = static_cast<uint32_t>(path.size()) + 1;
  // Compares the texts with one NUL each: "/a/b" (5 bytes) replaced by "/data/x" (8 bytes) grows
  // both the buffer and listLength by 3.
  if (pathBytes > replacedBytes) {
    GrowAtOffset(VAM_FILE_METADATA_OTHER_ENTRIES, pathBytes - replacedBytes);
    Cast<_tagVAM_FILE_METADATA_OTHER>()->listLength += pathBytes - replacedBytes;
  }
  rewritten.append(path);
  // The first two NULs close the path's entry; the next one stands where another entry would start
  // and so ends the list.
  rewritten.append(4, '\0');
  // A kept entry without room after it must not push the list past the
  // buffer.
  const uint32_t needed = VAM_FILE_METADATA_OTHER_ENTRIES + static_cast<uint32_t>(rewritten.size());
  if (Size() < needed) Resize(needed, false);
  Copy(VAM_FILE_METADATA_OTHER_ENTRIES, rewritten.data(), static_cast<uint32_t>(rewritten.size()));
}

// Does in one pass what GetFilePath(n) would do by starting again from the front for each n. The
// strings are copies, so a caller may rewrite the header while holding them.
std::vector<YString> YVamHeader::FilePaths(uint32_t count) const {
  std::vector<YString> paths;
  const _tagVAM_FILE_METADATA_HDR* header = View();
  const uint32_t size = Size();
  if (Util::CheckLayout(header, size, "YVamHeaderUtil::GetFilePath") ==
      VAM_FILE_METADATA_SIGNATURE_WINDOWS) {
    const Util::YWindowsPathList list = Util::WindowsPathList(header, size);
    for (uint32_t at = 0; paths.size() < count && !list.EndsAt(at) && list.Terminated(at);
         at = list.Pass(at))
      paths.push_back(list.Entry(at).Split("*").first);
    return paths;
  }
  const Util::YOtherEntryList list = Util::OtherEntryList(header, size);
  for (uint32_t at = list.First(); paths.size() < count && !list.EndsAt(at) && list.Terminated(at);
       at = list.Pass(at))
    paths.emplace_back(list.bytes + at);
  return paths;
}

void YVamHeader::CheckWords() const {
  const char* function = "YVamHeader::CheckWords";
  const _tagVAM_FILE_METADATA_HDR* header = View();
  const uint32_t size = Size();
  const auto refuse = [&](uint32_t line, const std::string& what) {
    TQ::YRaiseInfo(CRITICAL, 36, 0, line, kSource, function,
                   (what + " in a header of " + std::to_string(size) + " bytes").c_str());
  };
  // GetFileSize comes first because it also checks the signature and the layout's least size, on
  // which the reads and the subtraction below rely.
  if (GetFileSize() >> 63) refuse(__LINE__, "File size " + std::to_string(GetFileSize()));
  if (header->base.signature != VAM_FILE_METADATA_SIGNATURE_WINDOWS) return;
  const uint32_t length = header->base.headerLength;
  if (length > size || length < sizeof(_tagVAM_FILE_METADATA_WINDOWS))
    refuse(__LINE__, "Header length " + std::to_string(length));
  // Each entry is at least '*' and two NUL units.
  const uint32_t count = header->windows.pathCount;
  // Dividing the room instead of multiplying count avoids overflow for a huge count. A header of
  // 154 bytes has 18 bytes of list, so a count of 4 is refused.
  if (count > (size - VAM_FILE_METADATA_WINDOWS_PATHS) / 6)
    refuse(__LINE__, "Path count " + std::to_string(count));
}

bool YVamHeader::RelocateFilePaths(const YString& source, const YString& target, bool prefixMode) {
  const YString folder = TQ::YUtil::RemovePathSep(
      TQ::YUtil::RemoveFileFromPath(TQ::YUtil::ConvertToOsPathSep(source), "\\"), "\\");
  if (folder.empty()) {
    SetFilePath(TQ::YUtil::AppendPathSep(target, "\\") +
                TQ::YWinUtil::RemoveVolumeFromPath(GetFilePath(0)));
    return true;
  }
  // The loop ends at the first path that fits, since SetFilePath leaves the header with that one
  // path.
  for (const YString& path : FilePaths(GetFilePathCount())) {
    if (!prefixMode) {
      if (path != source.c_str()) continue;
      SetFilePath(target);
      return true;
    }
    if (!TQ::YUtil::IsPathWithinPath(path, source)) continue;
    // Counts components instead of characters, so doubled separators or other case in the path do
    // no harm. With folder "C:\data", the path "C:\data\docs\a.txt" leaves "docs\a.txt", which
    // target "D:\out" turns into "D:\out\docs\a.txt".
    const YString rest(SkipComponents(path.c_str(), CountComponents(folder.c_str())));
    // Checked before anything is written, so a refused path leaves the header as it was.
    if (TQ::YPathConfinement::CheckComponents(rest))
      TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, kSource, "YVamHeader::RelocateFilePaths",
                     ("Path " + path + " does not stay below " + source).c_str());
    SetFilePath(rest.empty() ? target : TQ::YUtil::AppendPaths(target, rest, "\\"));
    return true;
  }
  return false;
}

// A file metadata header in its own buffer: the readers of YVamHeaderUtil
// on the buffer's bytes, the Windows path list with short names, and the
// rewrites of the header's paths for restores to another place.
//
// Throws TQ::YError: the readers' errors (36 under the least size, 3136 for a
// signature that does not carry the value); SetFilePath the signature
// error (source "YVamHeader.cpp"); RelocateFilePaths 36 for a path that
// would leave its target through "." or ".." or a "/"; CheckWords 36;
// buffer growth the memory errors of TQ::YHeapPtr. One thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ods++/server/vam/header/piece/y_vam_header_util.h"
#include "sup++/core/y_heap_ptr.h"

class YVamHeader : public TQ::YHeapPtr<unsigned char> {
 public:
  // The largest header a restore collects: a file with the 1024 links NTFS
  // allows, each the longest path with a short name.
  static constexpr uint32_t kMaxSize = 136 + 1024 * 2 * (32767 + 1 + 12 + 2) + 4;

  explicit YVamHeader(const char* description = "Vam: Base header memory pointer")
      : TQ::YHeapPtr<unsigned char>(description) {}

  uint64_t GetFileSize() const;
  uint32_t GetFilePathCount() const;
  uint32_t GetFileAttributesW() const;
  uint64_t GetLastAccessTime() const;
  uint64_t GetLastWriteTime() const;
  uint64_t GetCreateTime() const;
  TQ::YString GetFilePath(uint32_t n) const;
  // The word at offset 56 of the Windows layout (no signature test).
  uint32_t GetReparseType() const;
  // (path, short name) of the first Windows entry with a short name, else
  // of the first entry; no signature test.
  std::pair<TQ::YString, TQ::YString> GetPathList() const;
  // (path, short name) of every Windows entry in order, up to the list's
  // end or the end of the bytes; no signature test.
  std::vector<std::pair<TQ::YString, TQ::YString>> GetPathEntries() const;

  // Throws (CRITICAL, 36) when a word a restore trusts does not fit the
  // bytes held: a header length beyond them or below the layout's fixed
  // part, more paths counted than the list could hold (each at least '*'
  // and two NULs), or a file size of 2^63 or more. Also the readers'
  // errors.
  void CheckWords() const;

  // The header's paths become this one path: hard links and the short
  // name go; a Windows header's length covers the new list.
  void SetFilePath(const TQ::YString& path);
  // Moves the header's path from source to target. Prefix mode: the first
  // path within source has its leading components that match source's
  // folder (folding case) replaced by target. Otherwise a path equal to
  // source becomes target. A source without a folder puts path 0, less
  // its volume, below target. True when the path changed.
  bool RelocateFilePaths(const TQ::YString& source, const TQ::YString& target, bool prefixMode);

 private:
  // The buffer as a header of at least 20 bytes.
  const _tagVAM_FILE_METADATA_HDR* View() const;
  // Paths 0 to count - 1 (fewer where the list ends first), in one walk.
  std::vector<TQ::YString> FilePaths(uint32_t count) const;
  void SetWindowsPath(const TQ::YString& path);
  void SetOtherPath(const TQ::YString& path);
};

// Directory searches with a pattern list, and finding one entry by path.
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/osd/osd_file.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"

namespace {

constexpr uint32_t kMissing = 16;
constexpr uint32_t kAccessDenied = 99;
// A directory that keeps refusing its next entry is given up after this.
constexpr uint32_t kAccessDeniedRetries = 8;
constexpr size_t kFindFileNameSize = 512;

bool Wanted(const _tagSYSFIND* find) {
  return find->patterns[0] == '\0' || SvcCheckMatch(MATCH_NO_CASE, find->patterns, find->name) == 0;
}

void CopyCut(const char* text, char* out, size_t size) {
  size_t length = strlen(text);
  if (length > size - 1) length = size - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

uint32_t SvcFindFirst(uint32_t index, const char* directory, const char* patterns,
                      _tagSYSFIND* find) {
  if (!find) return SVC_BAD_ARGUMENT;
  memset(find, 0, sizeof(*find));
  char path[SYSFILE_PATH_SIZE];
  uint32_t status = SvcGetPathName(index, directory ? directory : "", sizeof(path), path);
  if (status != SVC_OK) return status;
  if (patterns) CopyCut(patterns, find->patterns, sizeof(find->patterns));
  status = OsdFindFirst(path, find);
  if (status != SVC_OK) return status;
  find->findOpen = 1;
  if (!Wanted(find)) return SvcFindNext(find);
  return SVC_OK;
}

uint32_t SvcFindNext(_tagSYSFIND* find) {
  if (!find) return SVC_BAD_ARGUMENT;
  if (!find->findOpen) return SVC_END_OF_ENUM;
  for (;;) {
    uint32_t status = OsdFindNext(find);
    for (uint32_t retry = 0; status == kAccessDenied && retry < kAccessDeniedRetries; ++retry)
      status = OsdFindNext(find);
    if (status != SVC_OK) {
      SvcFindClose(find);
      return status;
    }
    if (Wanted(find)) return SVC_OK;
  }
}

uint32_t SvcFindClose(_tagSYSFIND* find) {
  if (!find) return SVC_OK;
  if (find->findOpen) OsdFindClose(find);
  find->findOpen = 0;
  return SVC_OK;
}

// The last component is compared as a name, not as a wildcard list: names
// may hold "[", ";" and the other pattern characters.
uint32_t SvcFindFile(uint32_t index, const char* path, _tagSYSFIND* find) {
  if (!path || !find) return SVC_BAD_ARGUMENT;
  char work[SYSFILE_PATH_SIZE];
  if (strlen(path) + 1 > sizeof(work)) return SVC_TEXT_TOO_LONG;
  strcpy(work, path);
  SvcRemovePathSep(work);
  char name[kFindFileNameSize];
  const char* last = strrchr(work, '\\');
  last = last ? last + 1 : work;
  // A cut name could find another entry.
  if (strlen(last) + 1 > sizeof(name)) return SVC_TEXT_TOO_LONG;
  strcpy(name, last);
  SvcParsePath(work, sizeof(work), work);

  uint32_t status = SvcFindFirst(index, work, nullptr, find);
  while (status == SVC_OK && Utf8icmp(find->name, name) != 0) status = SvcFindNext(find);
  SvcFindClose(find);
  return status == SVC_END_OF_ENUM ? kMissing : status;
}

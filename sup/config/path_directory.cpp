// Creating a directory with all its missing parents.
#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/osd/osd_file.h"

namespace {

// Resolves a name through the path map, then walks the path from left to right, cutting it at one
// backslash after another, so that CreateOne makes a parent before its child.
constexpr uint32_t kCreateFailed = 102;

bool Exists(const char* path) {
  uint32_t attributes = 0;
  return OsdGetEntryAttributes(path, &attributes) == SVC_OK;
}

// Creates path (cut at the current position) unless it exists.
uint32_t CreateOne(const char* path) {
  if (Exists(path)) return SVC_OK;
  uint32_t status = OsdCreateDirectory(path);
  // Presence decides, not the status: a directory that another process made in the meantime counts
  // as success, and a reported success without one gives 102.
  return Exists(path) ? SVC_OK : (status != SVC_OK ? status : kCreateFailed);
}

}  // namespace

uint32_t SvcCreateDirectory(uint32_t index, const char* name, uint32_t whole) {
  char path[4096];
  uint32_t status = SvcGetPathName(index, name ? name : "", sizeof(path), path);
  if (status != SVC_OK) return status;
  if (whole == 1 && Exists(path)) return SVC_OK;

  char* p = path;
  if (char* colon = strchr(p, ':')) p = colon + 1;
  if (p[0] == '\\' && p[1] == '\\') {
    // \\server\share\ names no directory of its own.
    char* server = strchr(p + 2, '\\');
    if (!server) return SVC_OK;
    char* share = strchr(server + 1, '\\');
    if (!share) return SVC_OK;
    p = share + 1;
  }
  // Steps over the root's backslash; the loop would otherwise cut there and try to create "C:".
  if (*p == '\\') ++p;

  // "C:\a\b\c.txt" with whole 0 tries "C:\a" and "C:\a\b" and leaves "c.txt" alone.
  for (; *p; ++p) {
    if (*p != '\\') continue;
    *p = '\0';
    status = CreateOne(path);
    *p = '\\';
    if (status != SVC_OK) return status;
    while (p[1] == '\\') ++p;
  }
  if (whole == 1) {
    size_t length = strlen(path);
    if (length > 0 && path[length - 1] != '\\') return CreateOne(path);
  }
  return SVC_OK;
}

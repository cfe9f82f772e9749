/*
 * Turns a Windows path into a host path and asks the current query for the free bytes there,
 * statvfs unless another is set. The query is a single atomic pointer, the only shared state.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>

#include "platform/host_error.h"
#include "platform/types.h"
#include "platform/win_path.h"

namespace platform {

namespace {

// f_bavail counts blocks of f_frsize bytes; the cast widens before the product.
uint32_t HostFreeSpace(const std::string& hostPath, uint64_t* bytes) {
  struct statvfs facts;
  if (statvfs(hostPath.c_str(), &facts) != 0) return Win32ErrorFromErrno(errno);
  *bytes = static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
  return ERROR_SUCCESS;
}

std::atomic<FreeSpaceQuery> g_query{nullptr};

}  // namespace

uint32_t FreeBytesAvailable(const std::string& windowsPath, uint64_t* bytes) {
  *bytes = 0;
  std::string host;
  uint32_t error = ToHostPath(windowsPath, &host);
  if (error != ERROR_SUCCESS) return error;
  // Loaded once, so the null test and the call see the same pointer during a swap.
  FreeSpaceQuery query = g_query.load();
  return query ? query(host, bytes) : HostFreeSpace(host, bytes);
}

FreeSpaceQuery SetFreeSpaceQuery(FreeSpaceQuery query) { return g_query.exchange(query); }

}  // namespace platform

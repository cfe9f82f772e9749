/*
 * Wraps the IP helper and Winsock queries and turns their results into status codes. The first
 * three go through function pointers that may be null, so each tests its pointer before its
 * arguments; the protocol list is called directly.
 */
#include "sup/winext/win_ext_network.h"

#include <cstring>

#include "platform/host_error.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_table.h"

using namespace platform;

namespace {

const char kBlockName[] = "Osd: Windows if table buffer";
const uint32_t kFirstSize = 864;

// Four written-order bytes as the network-order word Windows takes.
uint32_t NetworkOrder(const uint8_t address[4]) {
  uint32_t word;
  std::memcpy(&word, address, 4);
  return word;
}

}  // namespace

uint32_t SvcExtGetIfTable(MIB_IFTABLE** out) {
  if (!g_pfnGetIfTable) return SVC_NOT_SUPPORTED;
  if (!out) return SVC_BAD_ARGUMENT;
  *out = nullptr;
  void* block = nullptr;
  // In: the block's size. When the block is too small, the call replaces it with the size needed,
  // which the resize below then uses.
  uint32_t size = kFirstSize;
  uint32_t status = SvcAllocateMemory(size, 0, kBlockName, &block);
  if (status != SVC_OK) return status;
  uint32_t result = g_pfnGetIfTable(static_cast<MIB_IFTABLE*>(block), &size, FALSE);
  if (result == ERROR_INSUFFICIENT_BUFFER) {
    status = SvcResizeMemory(size, 0, kBlockName, &block);
    if (status != SVC_OK) {
      SvcReleaseMemory(block);
      return status;
    }
    // Tried only once more: a table that has grown again since the first call ends as
    // SVC_OS_FAILURE, with the block released.
    result = g_pfnGetIfTable(static_cast<MIB_IFTABLE*>(block), &size, FALSE);
  }
  if (result != 0) {
    SvcReleaseMemory(block);
    return SVC_OS_FAILURE;
  }
  *out = static_cast<MIB_IFTABLE*>(block);
  return SVC_OK;
}

uint32_t SvcExtGetBestInterface(const uint8_t address[4], uint32_t* index) {
  if (!g_pfnGetBestInterface) return SVC_NOT_SUPPORTED;
  if (!address || !index) return SVC_BAD_ARGUMENT;
  return g_pfnGetBestInterface(NetworkOrder(address), index) == 0 ? SVC_OK : SVC_OS_FAILURE;
}

uint32_t SvcExtGetBestRoute(const uint8_t destination[4], MIB_IPFORWARDROW* row) {
  if (!g_pfnGetBestRoute) return SVC_NOT_SUPPORTED;
  if (!destination || !row) return SVC_BAD_ARGUMENT;
  // A source address of 0 leaves the choice of the local address to Windows.
  return g_pfnGetBestRoute(NetworkOrder(destination), 0, row) == 0 ? SVC_OK : SVC_OS_FAILURE;
}

uint32_t SvcExtWSAEnumProtocols(const int32_t* protocols, WSAPROTOCOL_INFOW* buffer,
                                uint32_t* length, uint32_t* count) {
  if (!length || !count) return SVC_BAD_ARGUMENT;
  *count = 0;
  const int32_t found = WSAEnumProtocolsW(protocols, buffer, length);
  // A buffer that is too small also arrives here; *length then holds the bytes needed for another
  // try.
  if (found == SOCKET_ERROR) return SvcExtMapWSAError(GetLastError(), SVC_OS_FAILURE);
  if (found == 0) return SVC_ADDRESS_UNRESOLVED;
  *count = uint32_t(found);
  return SVC_OK;
}

/*
 * Opens a file through the file system object and, when that open made the file, stores the
 * caller's security descriptor on it, undoing the creation if the descriptor cannot be stored.
 */
#include "platform/create_file.h"

#include "platform/file_security.h"
#include "platform/file_system.h"

namespace platform {

uint32_t CreateFileW(const std::string& path, uint32_t access, uint32_t share,
                     const SECURITY_ATTRIBUTES* security, uint32_t disposition, uint32_t flags,
                     HANDLE* handle) {
  std::string descriptor;
  const bool mayCreate =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  bool existed = false;
  if (security && security->lpSecurityDescriptor && mayCreate) {
    const uint32_t error = SelfRelativeDescriptor(security->lpSecurityDescriptor, &descriptor);
    if (error != ERROR_SUCCESS) {
      *handle = nullptr;
      return error;
    }
    // Asked before the open, because afterwards a new file and an old one look alike; a file that
    // was there keeps its own security.
    uint32_t attributes = 0;
    existed = Files()->GetAttributes(path, &attributes) == ERROR_SUCCESS;
  }
  uint32_t error = Files()->CreateFile(path, access, share, disposition, flags, handle);
  // The descriptor is empty when none was given or the disposition cannot create.
  if (error != ERROR_SUCCESS || descriptor.empty() || existed) return error;
  std::string host;
  error = HostPathOfDescriptor(HostDescriptor(*handle), &host);
  if (error == ERROR_SUCCESS) error = WriteFileSecurity(host, descriptor);
  if (error != ERROR_SUCCESS) {
    // The file is new: nothing is lost by taking it back.
    Files()->CloseFile(*handle);
    *handle = nullptr;
    Files()->DeleteFile(path);
  }
  return error;
}

}  // namespace platform

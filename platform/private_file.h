// Files and folders that only their owner may read: on the host, mode 0600. The one
// place that sets such access, so that a Win32 back end can give the same
// files an owner-only security descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Creates the file with exactly the given bytes, readable and writable by
// its owner only. The file appears complete or not at all. ERROR_SUCCESS;
// ERROR_ALREADY_EXISTS when the file exists (it is left as it is); other
// Win32 errors of the host.
uint32_t CreatePrivateFile(const std::string& windowsPath, const void* data, uint32_t length);
// Creates the folder, open to its owner only (on the host, mode 0700).
// ERROR_SUCCESS; ERROR_ALREADY_EXISTS when an entry has the name (it is
// left as it is); other Win32 errors of the host.
uint32_t CreatePrivateFolder(const std::string& windowsPath);

}  // namespace platform

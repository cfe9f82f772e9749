// The host permission bits of files, which Windows attributes do not carry:
// a program copied by the install kernel must stay runnable on the host.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Gives the file at targetPath (a Windows path) the read, write and execute
// bits of sourcePath's; set-id and sticky bits are never copied. Links are
// followed. ERROR_SUCCESS or the Win32 error of the translation, the stat or
// the change. Safe from any thread.
uint32_t CopyHostPermissions(const std::string& sourcePath, const std::string& targetPath);

}  // namespace platform

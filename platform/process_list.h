// Processes of the host, as the machine's process list. Windows sessions
// are the host's sessions (getsid; the session outside our PID namespace,
// which reads as 0, is 0xFFFFFFFF, since 0 means any session).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Whether a running process other than the calling one has that image
// name: the whole executable file name, compared without case ("name.exe"
// also names a host program "name"; never a prefix). Session 0: any
// session; otherwise only processes of that session. Processes that have
// ended but are not reaped yet do not count. *pid (when given) gets
// the first one found.
bool FindProcessByName(const std::string& imageName, uint32_t session, uint32_t* pid);

// The calling process's session; false when it cannot be read.
bool CurrentSessionId(uint32_t* session);

}  // namespace platform

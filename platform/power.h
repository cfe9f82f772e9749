// Shutting the emulated machine down or restarting it. The host is never
// touched: each request is recorded in the file "shutdown" of the machine
// root (one line per request: the flags in hexadecimal), where a test or
// whoever runs the machine finds it.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// Windows shutdown flags.
enum : uint32_t { EWX_LOGOFF = 0, EWX_SHUTDOWN = 1, EWX_REBOOT = 2, EWX_FORCE = 4 };

// Records the request. False with the last error when it cannot be
// written.
bool ExitWindows(uint32_t flags);
// The requests recorded on this machine, oldest first.
std::vector<uint32_t> ShutdownRequests();

}  // namespace platform

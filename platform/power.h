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

namespace platform {

// A boot of the emulated machine: the first start after a reboot recorded
// by ExitWindows, or a test's BootMachine. The file "boot" of the machine
// root keeps how many shutdown requests the last boot saw and its time.
//
// True once after a reboot was recorded since the last boot; the boot is
// then recorded.
bool BootIfRebooted();
// Boots now: records the boot and lets the registry take its pending
// hive replacements.
void BootMachine();
// Milliseconds since the Unix epoch of the last boot; 0 before the first.
uint64_t BootTime();
// GetTickCount64: milliseconds since the last boot, on the calendar clock
// (so a test clock moves it); before the first boot, since the host
// started.
uint64_t GetTickCount64();

}  // namespace platform

/*
 * Keeps the emulated machine's shutdown requests and boot state in two text files under the
 * machine root. ExitWindows appends requests, and BootIfRebooted looks at those added since the
 * last recorded boot. BootMachine records a boot unconditionally and then runs the boot work of
 * the registry and the pending renames.
 */
#include "platform/power.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/pending_file_renames.h"
#include "platform/registry.h"

namespace platform {

bool ExitWindows(uint32_t flags) {
  const std::string path = MachineRoot() + "/shutdown";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  char line[16];
  int n = snprintf(line, sizeof line, "%x\n", flags);
  bool written = write(fd, line, static_cast<size_t>(n)) == n;
  if (!written) SetLastErrorFromErrno();
  close(fd);
  return written;
}

std::vector<uint32_t> ShutdownRequests() {
  std::vector<uint32_t> requests;
  std::ifstream file(MachineRoot() + "/shutdown");
  std::string line;
  while (std::getline(file, line))
    if (!line.empty())
      requests.push_back(static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16)));
  return requests;
}

namespace {

struct BootRecord {
  size_t requestsSeen = 0;
  uint64_t time = 0;
};

BootRecord ReadBootRecord() {
  BootRecord record;
  std::ifstream file(MachineRoot() + "/boot");
  // Without the file both fields stay 0: no request has been seen and there was no boot.
  file >> record.requestsSeen >> record.time;
  return record;
}

void WriteBootRecord(size_t requestsSeen) {
  // On the calendar clock, so that a test clock measures the time since.
  std::ofstream(MachineRoot() + "/boot") << requestsSeen << ' ' << CalendarTimeMs() << '\n';
}

}  // namespace

bool BootIfRebooted() {
  std::vector<uint32_t> requests = ShutdownRequests();
  BootRecord record = ReadBootRecord();
  bool rebooted = false;
  // With three requests and one seen, entries 1 and 2 are checked. Requests without the reboot bit
  // stay unseen until a boot is recorded.
  for (size_t i = record.requestsSeen; i < requests.size(); ++i)
    if (requests[i] & EWX_REBOOT) rebooted = true;
  if (rebooted) WriteBootRecord(requests.size());
  return rebooted;
}

void BootMachine() {
  WriteBootRecord(ShutdownRequests().size());
  // The registry goes first, because the rename list is read from it.
  RegistryBoot();
  CarryOutPendingFileRenames();
}

uint64_t BootTime() { return ReadBootRecord().time; }

uint64_t GetTickCount64() {
  const uint64_t boot = BootTime();
  const uint64_t now = CalendarTimeMs();
  // A boot time later than the clock, as after the clock is set back, would make the difference
  // wrap.
  if (boot != 0 && boot <= now) return now - boot;
  struct timespec up;
  clock_gettime(CLOCK_MONOTONIC, &up);
  return static_cast<uint64_t>(up.tv_sec) * 1000u + static_cast<uint64_t>(up.tv_nsec) / 1000000u;
}

}  // namespace platform

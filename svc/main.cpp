// ktwinsvc: hosts the support library and runs the agent until the system
// shutdown event (a console signal, or a shutdown raised inside the agent).
// With -winpe it starts as the recovery wizard starts it in WinPE: the
// wizard's own start-up and WinPE set-up first, then the agent's steps in
// WinPE mode (X: is then the boot volume).
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_win_global.h"
#include "sup/config/path_map.h"
#include "sup/core/brand.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/net/address_text.h"
#include "sup/thread/events.h"
#include "sup/trace/error_message.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_CONSOLE_HANDLED | SVC_INIT_BASIC_SERVICES |
                            SVC_INIT_SYSTEM_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_RECORD_MANAGER | SVC_INIT_DRIVER_MANAGER |
                            SVC_INIT_REGISTRATION_MANAGER;

// The recovery wizard's start-up flags.
constexpr uint32_t kWizardFlags =
    SVC_INIT_WINPE | SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER | SVC_INIT_CONSOLE_HANDLED;

std::mutex g_lock;
std::condition_variable g_changed;
bool g_shutdown = false;

// Sits in the built-in handler slot, so it also sees the progress texts
// raised before the event layer is on.
void OnEvent(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  if (eventId == SVC_EVENT_PROGRESS && data && data->value.ptr) {
    Msg(INIT, "Svc: %s", static_cast<const char*>(data->value.ptr));
  } else if (eventId == SVC_EVENT_STARTUP_COMPLETE) {
    // With -winpe the wizard's start-up completes first, without the
    // agent's steps.
    if (!data || (data->value.u32 & SVC_INIT_DRIVER_MANAGER)) Msg(INIT, "Svc: ktwinsvc is running");
  } else if (eventId == SVC_EVENT_SYSTEM_SHUTDOWN) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_shutdown = true;
    g_changed.notify_all();
  }
}

// The trace file as a host path (the Windows form when it has none).
std::string TraceFile() {
  char path[4096] = "";
  if (SvcGetPathName(PATHLOG, SvcGetOEMDataEx()->traceFileName, sizeof(path), path) != 0)
    return SvcGetOEMDataEx()->traceFileName;
  std::string host;
  return platform::ToHostPath(path, &host) == 0 ? host : std::string(path);
}

// One line for whoever started the agent by hand: where it serves and
// writes, and how to stop it.
void PrintReady() {
  printf("ktwinsvc: ready on port %u, machine root %s, trace file %s; Ctrl-C stops it\n",
         PrvGetAgentPort(), platform::MachineRoot().c_str(), TraceFile().c_str());
  fflush(stdout);
}

bool HasWinpeOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-winpe") == 0) return true;
  return false;
}

// The wizard's steps and InitializePE without the network; false (after
// its message) when either fails, with the steps undone.
bool StartWinpe(int argc, char** argv) {
  const uint32_t status = SvcInitialize(kWizardFlags, static_cast<uint32_t>(argc), argv);
  if (status != 0) {
    fprintf(stderr, "ktwinsvc: WinPE start-up failed with status %u: %s\n", status,
            SvcGetErrorMessage(status));
    return false;
  }
  try {
    SvcGetGlobal()->GetWinpeUtil().InitializePE(false);
    return true;
  } catch (const TQ::YError& error) {
    fprintf(stderr, "ktwinsvc: WinPE set-up failed: %s\n", error.GetSummary().c_str());
  }
  SvcDeinitialize(kWizardFlags);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  SvcEnableMessage(INIT);
  SvcEnableMessage(CRITICAL);
  SvcAllocateEventHandlerEx(OnEvent, "Svc: Host events", SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0,
                            0, nullptr, nullptr);

  // The machine's NTFS-image drives stay mounted while the agent runs; they
  // follow the machine that start-up names.
  platform::UseNtfsImages();
  const bool winpe = HasWinpeOption(argc, argv);
  if (winpe && !StartWinpe(argc, argv)) {
    platform::LeaveNtfsImages();
    return 1;
  }
  const uint32_t flags = winpe ? kFlags | SVC_INIT_WINPE : kFlags;
  uint32_t status = SvcInitialize(flags, static_cast<uint32_t>(argc), argv);
  if (status != 0) {
    if (winpe) SvcDeinitialize(kWizardFlags);
    platform::LeaveNtfsImages();
    fprintf(stderr, "ktwinsvc: start-up failed with status %u: %s\n", status,
            SvcGetErrorMessage(status));
    return 1;
  }
  PrintReady();
  {
    std::unique_lock<std::mutex> guard(g_lock);
    g_changed.wait(guard, [] { return g_shutdown; });
  }
  Msg(INIT, "Svc: ktwinsvc is stopping");
  SvcDeinitialize(flags);
  if (winpe) SvcDeinitialize(kWizardFlags);
  platform::LeaveNtfsImages();
  SvcReleaseEventHandler(0);
  return 0;
}

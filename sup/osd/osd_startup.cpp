// The start-up thread: start-up never runs on the caller's thread, which
// polls for its end.
#include "sup/osd/osd_startup.h"

#include <pthread.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/program_path.h"
#include "platform/win_path.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"

namespace {

// The start-up thread asks for 64 KiB; the host gets at least this much,
// since its C library and the sanitizers need more than Windows does.
constexpr size_t kRequestedStack = 0x10000;
// Four times what start-up asks for, so this floor decides the stack size.
constexpr size_t kMinimumHostStack = 256 * 1024;
constexpr uint32_t kPollMs = 500;

// usleep takes microseconds, so the 500 ms poll becomes 500000.
void DefaultPause(uint32_t ms) { usleep(ms * 1000); }

// Called by the poll loop in OsdInitialize without a null check, so it must hold a callable
// function at all times; OsdSetStartupPause keeps to that by turning null into DefaultPause.
OSD_STARTUP_PAUSE g_pause = DefaultPause;

// The acquire load pairs with the release store in OsdInitializeThreadProc: once it yields 1, the
// result written before that store is visible here too.
uint32_t LoadDone(const uint32_t* done) { return __atomic_load_n(done, __ATOMIC_ACQUIRE); }

void* ThreadEntry(void* block) {
  OsdInitializeThreadProc(static_cast<_tagVariant*>(block));
  return nullptr;
}

}  // namespace

// The new thread works on pointers into this stack frame (done, result, block, arguments,
// program), so after a successful pthread_create the function must not return before the thread
// has finished.
uint32_t OsdInitialize(uint32_t flags, uint32_t argc, char** argv) {
  // argv[0] becomes an absolute Windows path before the path map is built.
  std::string program;
  std::vector<char*> arguments;
  try {
    if (argv) {
      arguments.assign(argv, argv + argc);
      // Keeps the convention that argv[argc] is null. The array is a copy, so entry 0 can be
      // replaced without changing the caller's own.
      arguments.push_back(nullptr);
      if (argc > 0 && argv[0]) {
        program = platform::ProgramPathAsWindows(argv[0]);
        arguments[0] = &program[0];
      }
    }
  } catch (...) {
    return SVC_OUT_OF_MEMORY;
  }

  uint32_t done = 0;
  uint32_t result = 0;
  _tagVariant block[5] = {};
  block[0].type = VARIANT_PTR_ULONG;
  block[0].value.ptr = &done;
  block[1].type = VARIANT_PTR_RESULT;
  block[1].value.ptr = &result;
  block[2].type = VARIANT_ULONG;
  block[2].value.u32 = flags;
  block[3].type = VARIANT_ULONG;
  block[3].value.u32 = argc;
  block[4].type = VARIANT_PTR_OBJECT;
  block[4].value.ptr = argv ? arguments.data() : nullptr;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return SVC_OUT_OF_MEMORY;
  // 65536 is below 262144, so the thread gets 262144 bytes.
  size_t stack = kRequestedStack < kMinimumHostStack ? kMinimumHostStack : kRequestedStack;
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, ThreadEntry, block);
  pthread_attr_destroy(&attributes);
  if (started != 0) return SVC_OUT_OF_MEMORY;

  while (LoadDone(&done) == 0) g_pause(kPollMs);
  // The done flag is set shortly before the thread returns; the join waits for its real end and
  // frees its resources.
  pthread_join(thread, nullptr);
  return result;
}

uint32_t OsdInitializeThreadProc(_tagVariant* block) {
  uint32_t* done = static_cast<uint32_t*>(block[0].value.ptr);
  uint32_t* result = static_cast<uint32_t*>(block[1].value.ptr);
  uint32_t status = OsdInitializeThreadCom();
  // A failed COM set-up skips PrvInitialize and the matching uninitialize, and its status becomes
  // the start-up result.
  if (status == SVC_OK) {
    status = PrvInitialize(block[2].value.u32, block[3].value.u32,
                           static_cast<char**>(block[4].value.ptr));
    OsdUninitializeThreadCom();
  }
  *result = status;
  // Must stay behind the write of the result, since the waiting caller takes a set flag as leave
  // to read it.
  __atomic_store_n(done, 1u, __ATOMIC_RELEASE);
  return status;
}

uint32_t OsdDeinitialize(uint32_t flags) { return PrvDeinitialize(flags); }

uint32_t OsdInitializeThreadCom() { return SVC_OK; }
uint32_t OsdUninitializeThreadCom() { return SVC_OK; }

void OsdSetApplicationRoot(const char* windowsPath) {
  std::string host;
  // A null path, one that does not convert or an empty host path leaves the present root as it
  // was.
  if (!windowsPath || platform::ToHostPath(windowsPath, &host) != ERROR_SUCCESS || host.empty())
    return;
  platform::SetApplicationRoot(host);
  platform::ReloadMachine();
}

void OsdSetStartupPause(OSD_STARTUP_PAUSE pause) { g_pause = pause ? pause : DefaultPause; }

// Module libraries for the module loader's and the instances' tests, one
// source built three times:
// - "ktwintst": several instances; detects yes; an instance whose name
//   begins with "fail" refuses to start with 5; one whose name begins with
//   "slow" reports its stop from another thread.
// - "ktwinone" (TEST_MODULE_SINGLE): one instance only, in a 1000-byte
//   record it allocates itself; detects no (64).
// - "ktwinunk": as "tst", the module of virtual instances.
// - "ktwinbad" (TEST_MODULE_FAILS): _ModuleLoad refuses with 5.
#include <cstring>
#include <thread>

#include "sup/service/instance.h"
#include "sup/service/module_loader.h"

namespace {

#ifdef TEST_MODULE_SINGLE
const uint32_t kFlags = 0;
const uint32_t kDetect = 64;
const uint32_t kRecordSize = 1000;

uint32_t AllocateRecord(_tagSYSMOD*, _tagSYSINS** record) {
  *record = static_cast<_tagSYSINS*>(operator new(kRecordSize));
  memset(*record, 0, kRecordSize);
  return 0;
}

void ReleaseRecord(_tagSYSINS* record) { operator delete(record); }

SYSMOD_ALLOCATE_INSTANCE const kAllocate = AllocateRecord;
SYSMOD_RELEASE_INSTANCE const kRelease = ReleaseRecord;
#else
const uint32_t kRecordSize = 0;
SYSMOD_ALLOCATE_INSTANCE const kAllocate = nullptr;
SYSMOD_RELEASE_INSTANCE const kRelease = nullptr;
const uint32_t kFlags = SYSMOD_MULTIPLE_INSTANCES;
const uint32_t kDetect = 0;
#endif

// The thread that finishes a "slow" stop; joined before the next one and
// before the library goes.
std::thread g_stopper;

void JoinStopper() {
  if (g_stopper.joinable()) g_stopper.join();
}

uint32_t DriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_DETECT:
      return instance ? 36 : kDetect;
    case IOCMD_START:
      if (strncmp(instance->name, "fail", 4) == 0) return 5;
      return SvcUpdateLoadState(instance, SVC_LOAD_RUNNING);
    case IOCMD_STOP:
      if (strncmp(instance->name, "slow", 4) == 0) {
        JoinStopper();
        g_stopper = std::thread([instance] { SvcUpdateLoadState(instance, SVC_LOAD_STOPPED); });
        return 0;
      }
      return SvcUpdateLoadState(instance, SVC_LOAD_STOPPED);
    case IOCMD_CONFIG:
    case IOCMD_PRE_REGISTER:
      return 0;
    default:
      return 3;
  }
}

_tagSYSMOD g_module = {0,       0x7E57,  kRecordSize, TEST_MODULE_NAME, kFlags,   "Test module",
                       nullptr, nullptr, DriverEntry, kAllocate,        kRelease, 0,
                       nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
#ifdef TEST_MODULE_FAILS
  return 5;
#else
  return SvcRegisterModule(&g_module);
#endif
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  JoinStopper();
  return SvcDeregisterModule(&g_module);
}

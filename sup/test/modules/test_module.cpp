// A minimal module library for the module loader's tests. Built twice:
// "ktwintst" registers its descriptor; "ktwinbad" (TEST_MODULE_FAILS)
// refuses to load with 5.
#include "sup/module_register_least.h"

namespace {
_tagSYSMOD g_module = {0, 0x7E57, 0, "tst", 0, "Test module", nullptr, nullptr,
                       nullptr, nullptr, nullptr, 0, nullptr, nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
#ifdef TEST_MODULE_FAILS
  return 5;
#else
  return SvcRegisterModule(&g_module);
#endif
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  return SvcDeregisterModule(&g_module);
}

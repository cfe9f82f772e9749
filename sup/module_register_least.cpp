/*
 * Keeps the descriptor registered last in one atomic slot, which deregistering empties only if it
 * still holds that descriptor.
 */
#include "sup/module_register_least.h"

#include <atomic>

#include "sup/status.h"

namespace {
std::atomic<_tagSYSMOD*> g_lastRegistered{nullptr};
}  // namespace

uint32_t SvcRegisterModule(_tagSYSMOD* module) {
  if (!module) return SVC_BAD_ARGUMENT;
  g_lastRegistered = module;
  return SVC_OK;
}

uint32_t SvcDeregisterModule(_tagSYSMOD* module) {
  if (!module) return SVC_BAD_ARGUMENT;
  module->moduleHandle = 0;
  // A failed exchange overwrites expected with the slot's value, so a copy of the pointer is
  // passed.
  _tagSYSMOD* expected = module;
  g_lastRegistered.compare_exchange_strong(expected, nullptr);
  return SVC_OK;
}

_tagSYSMOD* PrvGetLastRegisteredModule() { return g_lastRegistered; }

void PrvSetLastRegisteredModule(_tagSYSMOD* module) { g_lastRegistered = module; }

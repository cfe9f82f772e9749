// The module entry of "mgd". It is loaded only on demand, by
// TQ::YMgdMgr's autodetection; the loader and TQ::YMgdMgr enter through
// Entry.
#include "mgd/y_mgd_driver.h"
#include "sup++/service/y_module_entry.h"

namespace {

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(PDriver, record, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  return TQ::LoadClassModule(PDriver, Entry);
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  return TQ::UnloadClassModule(PDriver);
}

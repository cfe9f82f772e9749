// The module entry of "mgd". It is loaded only on demand, by
// TQ::YMgdMgr's autodetection; the loader and TQ::YMgdMgr enter through
// Entry.
#include <new>

#include "mgd/y_mgd_driver.h"
#include "sup/core/status.h"

namespace {

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(PDriver, record, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  try {
    PDriver = new YMgdDriver();
  } catch (const TQ::YErrorBase& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  } catch (...) {
    return SVC_BAD_ARGUMENT;
  }
  PDriver->SetIoHandler(Entry);
  const uint32_t status = PDriver->ModuleLoad();
  if (status != SVC_OK) {
    // Nothing stays registered: the driver goes with the failed load.
    PDriver->SetIoHandler(nullptr);
    delete PDriver;
    PDriver = nullptr;
  }
  return status;
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  if (!PDriver) return SVC_OK;
  PDriver->SetIoHandler(nullptr);
  PDriver->ModuleUnload();
  try {
    delete PDriver;
  } catch (...) {  // the driver is gone either way
  }
  PDriver = nullptr;
  return SVC_OK;
}

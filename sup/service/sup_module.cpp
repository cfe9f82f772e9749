// Module "sup": the support library is a module of its own loader, so
// loading "sup" maps the copy already loaded and its _ModuleLoad registers
// the support driver.
#include "sup++/core/y_error.h"
#include "sup++/service/sup_driver.h"
#include "sup/core/status.h"

namespace {

TQ::YSupDriver* g_driver = nullptr;

uint32_t SupDriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(g_driver, instance, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  try {
    g_driver = new TQ::YSupDriver();
  } catch (const TQ::YErrorBase& error) {
    return error.GetCcode();
  }
  g_driver->SetIoHandler(SupDriverEntry);
  const uint32_t status = g_driver->ModuleLoad();
  if (status != SVC_OK) {
    g_driver->SetIoHandler(nullptr);
    delete g_driver;
    g_driver = nullptr;
  }
  return status;
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  if (!g_driver) return SVC_OK;
  g_driver->SetIoHandler(nullptr);
  g_driver->ModuleUnload();
  try {
    delete g_driver;
  } catch (const TQ::YErrorBase&) {
  }
  g_driver = nullptr;
  return SVC_OK;
}

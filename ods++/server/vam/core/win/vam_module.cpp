// The module entry of one build of the volume agent: "v60", "v52" or "v51"
// by KT_VAM_WINVER. The loader, the object data stream service and the
// session layer all enter through Entry.
#include <new>

#include "ods++/server/vam/core/win/yv60driver.h"
#include "sup/core/status.h"

namespace {

#if KT_VAM_WINVER >= 0x600
using BuildDriver = YV60Driver;
#elif KT_VAM_WINVER == 0x502
using BuildDriver = YV52Driver;
#else
using BuildDriver = YV51Driver;
#endif

BuildDriver* g_driver = nullptr;

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(g_driver, record, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  try {
    g_driver = new BuildDriver();
  } catch (const TQ::YErrorBase& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  } catch (...) {
    return SVC_BAD_ARGUMENT;
  }
  g_driver->SetIoHandler(Entry);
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
  delete g_driver;
  g_driver = nullptr;
  return SVC_OK;
}

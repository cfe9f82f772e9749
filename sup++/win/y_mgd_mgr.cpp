/*
 * Obtains PowerShell runners from the managed-code module by way of its driver. GetInstance looks
 * the module's instance up, autodetecting it on first use, and caches the handle under m_lock.
 * AllocatePowerShell pins that instance's record, sends the driver an allocation command and
 * checks the answer before handing the object out.
 */
#include "sup++/win/y_mgd_mgr.h"

#include <cstring>

#include "mgd/y_power_shell.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_resource.h"
#include "sup++/service/y_driver.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YMgdMgr";
const char kModule[] = "mgd";
const char kInstance[] = "Windows Managed Code Driver";

// The runner's type information lives in the module, which this library
// does not link: the sanitizer's check of the downcast is left out.
__attribute__((no_sanitize("vptr"))) YMgd::YPowerShell* AsPowerShell(YBase* object) {
  return static_cast<YMgd::YPowerShell*>(object);
}

}  // namespace

uint64_t YMgdMgr::GetInstance(uint64_t caller) {
  std::lock_guard<std::mutex> lock(m_lock);
  try {
    if (!m_instance) {
      const uint32_t status = SvcAutodetect(0, 0, kModule, kInstance);
      // Stored before the status is checked. The raise below is caught inside this method, so an
      // instance found despite a failed autodetection is still returned.
      m_instance = YUtil::FindInstanceByDriver(kModule);
      if (status != SVC_OK)
        YRaise(MGD, status, YERROR_KIND_STATUS, __LINE__, kSource, "TQ::YMgdMgr::GetInstance");
    }
    // Done on each call, not just the first, because callers may be different instances and each
    // needs its own place in the shutdown order.
    SvcShutDownInstanceBefore(caller, m_instance);
  } catch (const YError& error) {
    ClassTrace(MGD, "", "Failed to get the MGD instance: ", error);
  }
  if (!m_instance)
    YRaise(MGD, NO_INSTANCE, YERROR_KIND_STATUS, __LINE__, kSource, "TQ::YMgdMgr::GetInstance");
  return m_instance;
}

YMgd::YPowerShell* YMgdMgr::AllocatePowerShell(uint64_t caller) {
  try {
    const uint64_t handle = GetInstance(caller);
    YResourcePtr<_tagSYSINS> record(HANDLE_TYPE_INSTANCE, handle);
    YInstance* instance = static_cast<YInstance*>(record->classObject);
    YDriverBase* driver = instance ? instance->GetDriver() : nullptr;
    _tagVariant arguments[1];
    // Zeroed so that a missing driver, or one that writes no answer, leaves a null pointer, which
    // the check below turns into NO_RUNNER.
    std::memset(arguments, 0, sizeof(arguments));
    if (driver) driver->IoHandler(instance, IOCMD_ALLOCATE_POWERSHELL, arguments);
    // The answer must be a runner object: the module's only class of
    // that tag.
    auto* object = static_cast<YBase*>(arguments[0].value.ptr);
    // The null test has to come before the class tag is read through the pointer.
    if (arguments[0].type != VARIANT_PTR_OBJECT || !object ||
        std::strcmp(object->GetClassTag(), "YPowerShell") != 0)
      YRaise(MGD, NO_RUNNER, YERROR_KIND_STATUS, __LINE__, kSource,
             "TQ::YMgdMgr::AllocatePowerShell");
    return AsPowerShell(object);
  } catch (const YError& error) {
    ClassTrace(MGD, "", "Failed to allocate YPowerShell: ", error);
    throw;
  }
}

}  // namespace TQ

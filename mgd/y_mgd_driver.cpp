/*
 * Serves as the managed-code module's driver: it probes the registry for the framework, creates
 * instances and PowerShell runners, and rewrites runtime errors. A runner is made in IoHandler,
 * which hands it back in the caller's argument array. MapError comes into play later, when a
 * runner's engine call fails, and works from the error's kind, original code and attached text, so
 * these must be set before it is called.
 */
#include "mgd/y_mgd_driver.h"

#include <cstring>

#include "mgd/y_mgd_instance.h"
#include "mgd/y_power_shell.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_registry.h"
#include "sup/core/status.h"
#include "sup/trace/error_message.h"

YMgdDriver* PDriver = nullptr;

namespace {

const char kSource[] = "mgd\\YMgdDriver";
const char kLogonFailure[] = "Logon failure: unknown user name or bad password.";
const char* const kFrameworkKeys[] = {
    "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
    "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client",
};

}  // namespace

YMgdDriver::YMgdDriver()
    : TQ::YDriver(0, MGD_DRIVER_CLASS, "mgd", "Managed Code Driver",
                  TQ::YUtil::ExpandMacros("$copyright1$"),
                  TQ::YUtil::ExpandMacros("$copyright2$")) {}

YMgdDriver::~YMgdDriver() {}

void YMgdDriver::Detect() {
  TQ::YRegistry registry;
  for (const char* path : kFrameworkKeys)
    if (!registry.DoesKeyExist(HKEY_LOCAL_MACHINE, path))
      TQ::YRaiseInfo(CRITICAL, SVC_NOT_SUPPORTED, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YMgdDriver::Detect", path, PDriver);
}

void YMgdDriver::IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_ALLOCATE_POWERSHELL) {
    TQ::YDriver::IoHandler(instance, opcode, arguments);
    return;
  }
  if (!arguments)
    TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YMgdDriver::IoHandler", PDriver);
  // The constructor throws when the instance is not a YMgdInstance. Argument 0 is written only
  // after it has succeeded, so a failed request leaves the arguments as they were.
  YMgd::YPowerShell* shell = new YMgd::YPowerShell(instance);
  arguments[0].type = VARIANT_PTR_OBJECT;
  arguments[0].reserved = 0;
  arguments[0].value.ptr = static_cast<TQ::YBase*>(shell);
}

TQ::YInstance* YMgdDriver::AllocateInstance() { return new YMgdInstance(); }

void YMgdDriver::MapError(TQ::YErrorBase* error) const {
  // The facility is the upper 16 bits of the original code: 0x80131501 >> 16 is 0x8013 and is
  // mapped, while 0x80070005 gives 0x8007 and is left alone.
  if (error->GetType() != TQ::YERROR_KIND_COM ||
      (error->GetOriginalCcode() >> 16) != MGD_RUNTIME_FACILITY)
    return;
  uint32_t code = MGD_HOST_FAILURE;
  if (error->GetInfo().IsSet() &&
      std::strstr(error->GetInfo().GetString().c_str(), kLogonFailure) != nullptr)
    code = MGD_LOGON_FAILURE;
  error->SetCcode(code);
  error->SetDescription(SvcGetErrorMessage(code));
}

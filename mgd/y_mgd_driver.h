// The managed-code module's driver: it applies where .NET Framework 4 is
// fully installed, makes YMgdInstance instances and answers the request
// for a new PowerShell runner. Its error hook turns the runtime's failures
// (HRESULTs of facility 0x8013) into the module's own status codes.
//
// Every operation reports failure by throwing TQ::YError; the driver
// entry (TQ::YDriverBase::DriverEntry) turns it into its status. The
// driver keeps no state that changes after construction: no lock.
#pragma once

#include <cstdint>

#include "sup++/service/y_driver.h"

class YMgdDriver : public TQ::YDriver {
 public:
  enum : uint32_t {
    MGD_DRIVER_CLASS = 1280,
    MGD_HOST_FAILURE = 10000,   // the managed PowerShell host failed
    MGD_LOGON_FAILURE = 10001,  // the remote shell refused the credentials
    MGD_RUNTIME_FACILITY = 0x8013,
  };

  YMgdDriver();
  ~YMgdDriver() override;

  // Both "NDP\v4" keys ("Full", then "Client") under HKEY_LOCAL_MACHINE;
  // the first missing one throws (CRITICAL, 105) with its path attached.
  void Detect() override;
  // IOCMD_ALLOCATE_POWERSHELL puts a new YMgd::YPowerShell for the
  // instance into argument 0 (36 without arguments); the
  // rest as the base routes it (unknown opcodes: SUP_EXC, 3).
  void IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) override;
  // A new YMgdInstance.
  TQ::YInstance* AllocateInstance() override;
  // COM errors of facility 0x8013 only: 10000, or 10001 when the attached
  // information holds the logon-failure sentence (exact case); the code's
  // status text as description. Any other error is left unchanged.
  void MapError(TQ::YErrorBase* error) const override;
};

// The module's one driver: set by _ModuleLoad, null before it and after
// _ModuleUnload. Every error the module raises names it.
extern YMgdDriver* PDriver;

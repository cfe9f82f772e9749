// The volume agent module's driver: identity, detection, the manager as
// the module's single instance, service 0x35060606 and the object classes
// it serves for the object data stream service (1814, 1815, 1537-1539),
// the routing of the class opcodes, and the mapping of the snapshot
// service's result codes in the errors that name it. Each build's driver
// class (core/win/yv60driver.h) gives its short name and detection.
//
// Every operation reports failure by throwing TQ::YError; the module's
// driver entry (TQ::YDriverBase::DriverEntry) turns it into its status.
// The driver keeps no state that changes after construction: no lock.
#pragma once

#include <cstdint>

#include "ods++/server/vam/core/y_service_command_manager.h"
#include "sup++/service/y_driver.h"

class YVamDriverBase : public TQ::YServiceDriver {
 public:
  enum : uint32_t {
    VAM_DRIVER_CLASS = 1281,
    VAM_SERVICE_ID = 0x35060606,
    VAM_MESSAGE_GROUP = 57,
  };

  // shortName: the build's module name ("v60", "v52", "v51"). The driver
  // becomes the module's (VamDriver) until destroyed.
  explicit YVamDriverBase(const TQ::YString& shortName);
  YVamDriverBase(const YVamDriverBase&) = delete;
  YVamDriverBase& operator=(const YVamDriverBase&) = delete;
  ~YVamDriverBase() override;

  // The service's start, then the five class registrations, whose results
  // are not looked at (3033 on a second start leaves it successful).
  void Start(TQ::YInstance* instance) override;
  // Service and classes 1814 and 1815 deregistered; 1537-1539 stay.
  void Stop(TQ::YInstance* instance) override;
  // 6.0 and later; else VAM_EXC, 105.
  void Detect() override;
  // Scans to the manager's ScanControl, job control to its BVRControl; the
  // rest as the service driver routes it (unknown opcodes: SUP_EXC, 3).
  void IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) override;
  // The manager, with catalogue "xxxvam" (group 57) loaded; its load
  // failure throws (CRITICAL, the load's status) and leaves no manager.
  TQ::YInstance* AllocateInstance() override;
  // The manager deinitialised, classes 1537-1539 deregistered (a new
  // instance's start then names itself), the catalogue unloaded, the
  // manager destroyed.
  void ReleaseInstance(TQ::YInstance* instance) override;
  // COM results 0x8004xxxx: the status of the snapshot table (5120 for
  // codes it lacks) and the text of "vsstrace.dll" when it loads. Nothing
  // for any other error.
  void MapError(TQ::YErrorBase* error) const override;
  void ServiceDispatch(TQ::YInstance* instance, uint32_t commandId,
                       const TQ::YConnection& connection) override;

  // The status a snapshot result code maps to.
  static uint32_t MapVssResult(uint32_t result);

 protected:
  // Throws VAM_EXC, 105 naming function unless accepted.
  void CheckVersion(bool accepted, const char* function) const;

 private:
  YServiceCommandManager m_commandManager;
};

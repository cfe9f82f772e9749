// The driver of module "drm": it registers service 0x36070707, which
// serves no command, while catalogue group 39 is loaded. All disaster
// recovery work goes through the library's exported classes.
//
// Failures are thrown as TQ::YError and turned into status codes by the
// driver entry. The driver keeps no state of its own beyond its service
// name, which Start sets before the service is registered.
#pragma once

#include <cstdint>

#include "sup++/service/y_driver.h"

namespace TQ {
namespace DR {

class YDrmDriver : public TQ::YServiceDriver {
 public:
  enum : uint32_t {
    DRM_DRIVER_CLASS = 1280,
    DRM_SERVICE_ID = 0x36070707,
    DRM_MESSAGE_GROUP = 39,
    DRM_SERVICE_NAME_MESSAGE = 0x270001,
  };

  YDrmDriver();
  ~YDrmDriver() override;

  // Loads catalogue group 39 "xxxdrm" (its status thrown, CRITICAL), takes
  // the service name from message 0x270001, then starts the instance and
  // registers the service.
  void Start(TQ::YInstance* instance) override;
  // Releases catalogue group 39, then deregisters and stops.
  void Stop(TQ::YInstance* instance) override;
  // Refuses Windows 6.0 workstation without a service pack (CRITICAL, 105).
  void Detect() override;
  void IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) override;
  // A new YDrmInstance.
  TQ::YInstance* AllocateInstance() override;
  // Every command id is refused (CRITICAL, 36).
  void ServiceDispatch(TQ::YInstance* instance, uint32_t commandId,
                       const TQ::YConnection& connection) override;
};

}  // namespace DR
}  // namespace TQ

// The module's one driver: set by _ModuleLoad, null before it and after
// _ModuleUnload.
extern TQ::DR::YDrmDriver* PDrmDriver;

// The driver of the support service (service 0x30000000, class id 1027),
// carried by the support library as module "sup". The base routes the
// portable command set; the Windows class takes the event-log and WMI
// commands (22, 23, 30, 31) and passes everything else on.
//
// ServiceDispatch throws TQ::YError: 3 (SUP_EXC) for an id the service
// does not serve; a function-layer handler's status (SUP_EXC); CRITICAL
// when the connection's buffer cannot be had; what a class-layer handler
// throws. Each command runs on its own work item; the driver keeps no
// state of its own.
#pragma once

#include <cstdint>

#include "sup++/service/y_driver.h"

namespace TQ {

class YSupDriverBase : public YServiceDriver {
 public:
  // The node name at construction names the driver and its service.
  YSupDriverBase();
  YSupDriverBase(const YSupDriverBase& other) = default;
  ~YSupDriverBase() override {}

  // A TQ::YSupInstance for every instance.
  YInstance* AllocateInstance() override;
  void ServiceDispatch(YInstance* instance, uint32_t commandId,
                       const YConnection& connection) override;
};

class YSupDriver : public YSupDriverBase {
 public:
  YSupDriver() {}
  YSupDriver(const YSupDriver& other) = default;
  ~YSupDriver() override {}

  void ServiceDispatch(YInstance* instance, uint32_t commandId,
                       const YConnection& connection) override;
};

}  // namespace TQ

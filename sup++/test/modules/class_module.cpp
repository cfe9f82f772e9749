// Module library "ktwincls" for the driver classes' tests: a class-based
// service driver (service 0x7E570C15, class id 0x7E58). Its instance marks
// registration word 20 when initialised. Commands: 1 answers with the
// instance's name after the header; 2 throws TQ::YError with code 64.
#include <cstring>

#include "sup++/service/y_driver.h"
#include "sup++/service/y_module_entry.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"

namespace {

class TestInstance : public TQ::YInstance {
 public:
  void Initialize() override { SetOtherInfo(20, GetOtherInfo(20) + 1); }
};

class TestDriver : public TQ::YServiceDriver {
 public:
  TestDriver()
      : TQ::YServiceDriver(0, 0x7E58, "cls", "Class test module", "second", "third", 0x7E570C15,
                           "Class test service") {}

  TQ::YInstance* AllocateInstance() override { return new TestInstance(); }

  void ServiceDispatch(TQ::YInstance* instance, uint32_t commandId,
                       const TQ::YConnection& connection) override {
    if (commandId == 2) TQ::YRaise(SUP_EXC, 64, 0, __LINE__, "cls", "TestDriver::ServiceDispatch");
    if (commandId != 1) TQ::YRaise(SUP_EXC, 3, 0, __LINE__, "cls", "TestDriver::ServiceDispatch");
    TQ::YString name = instance->LogicalName();
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t length = SYS_CMD_HEADER_LENGTH + static_cast<uint32_t>(name.size()) + 1;
    uint32_t status = SvcResizeConnectionBufferAndSetCommandLength_Trace(
        __FILE__, __LINE__, connection, 0, length, &packet);
    if (status != SVC_OK)
      TQ::YRaise(SUP_EXC, status, 0, __LINE__, "cls", "TestDriver::ServiceDispatch");
    memcpy(reinterpret_cast<char*>(packet) + SYS_CMD_HEADER_LENGTH, name.c_str(), name.size() + 1);
  }
};

TestDriver* g_driver = nullptr;

}  // namespace

KT_CLASS_MODULE_EXPORTS(g_driver)

// The class form of a module's driver: the driver object fills the module
// descriptor, turns driver opcodes into virtual calls and reports failures
// as thrown TQ::YError, which the module's driver entry (DriverEntry below)
// turns back into status codes: no exception leaves the entry.
//
// A class-based module defines its driver pointer and its exports with
// KT_CLASS_MODULE_EXPORTS (sup++/service/y_module_entry.h).
//
// Codes the C layer sees: 3 an opcode the driver does not handle (also the
// default PreRegister, which the registration reads as success); 36 a
// record without its class object; the status of a failed load-state
// change, service registration or driver-defined failure.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/y_instance.h"
#include "sup++/service/y_module.h"
#include "sup++/text/y_string.h"
#include "sup/service/instance.h"

namespace TQ {

class YDriverBase : public YBase {
 public:
  // The descriptor gets this driver, the class id, the texts and the two
  // bootstrap callbacks that let the driver make and delete its instances.
  YDriverBase(uint32_t flags, uint32_t classId, const YString& name, const YString& description,
              const YString& text2, const YString& text3);
  // The copy's descriptor names the copy as its driver.
  YDriverBase(const YDriverBase& other);
  YDriverBase& operator=(const YDriverBase&) = delete;
  ~YDriverBase() override;

  // Throws 3 (SUP_EXC): the registration still goes ahead.
  virtual void PreRegister(YInstance* instance);
  virtual void PostRegister(YInstance* instance, uint32_t result, const YConnection& connection);
  // The instance's Initialize, then load state 1.
  virtual void Start(YInstance* instance);
  // Load state 0.
  virtual void Stop(YInstance* instance);
  // The module applies everywhere unless a driver throws here.
  virtual void Detect();
  // Start, stop, configuration and registration opcodes; any other throws
  // 3 (SUP_EXC).
  virtual void IoHandler(YInstance* instance, uint32_t opcode, _tagVariant* arguments);
  virtual void SetConfig(YInstance* instance, uint32_t a, uint32_t b, void* data);
  virtual void GetConfig(YInstance* instance, uint32_t a, uint32_t b, void* data);
  // A plain TQ::YInstance; the instance record owns what this returns.
  virtual YInstance* AllocateInstance();
  // Deletes it through its virtual destructor.
  virtual void ReleaseInstance(YInstance* instance);
  // Called for an error that carries this driver; the default asks the
  // error to map itself (it is already marked mapped, so that returns).
  virtual void MapError(YErrorBase* error) const { error->MapError(); }

  // SvcRegisterModule / SvcDeregisterModule of the descriptor.
  uint32_t ModuleLoad();
  uint32_t ModuleUnload();
  void SetIoHandler(SYSMOD_DRIVER_ENTRY entry) { m_module.SetIoHandler(entry); }
  const YModule& GetModule() const { return m_module; }

  // The driver entry of a class-based module: IOCMD_DETECT calls Detect,
  // every other opcode IoHandler with the record's class object. A thrown
  // TQ::YError gives its status code, out of memory 14, any other
  // exception 36 (both with a CRITICAL line): none leaves the entry.
  // Otherwise 0.
  static uint32_t DriverEntry(YDriverBase* driver, _tagSYSINS* record, uint32_t opcode,
                              _tagVariant* arguments) noexcept;

 private:
  YModule m_module;
};

class YDriver : public YDriverBase {
 public:
  YDriver(uint32_t flags, uint32_t classId, const YString& name, const YString& description,
          const YString& text2, const YString& text3)
      : YDriverBase(flags, classId, name, description, text2, text3) {}
  YDriver(const YDriver& other) = default;
  ~YDriver() override {}
};

// A driver that offers a network service: starting an instance registers
// the service id (version 1), stopping removes it before the load state
// drops, and every IOCMD_SERVICE_REQUEST reaches ServiceDispatch with the
// request's connection (not owned). A handler leaves the reply in the
// connection's buffer and reports failure by throwing.
class YServiceDriver : public YDriver {
 public:
  YServiceDriver(uint32_t flags, uint32_t classId, const YString& name, const YString& description,
                 const YString& text2, const YString& text3, uint32_t serviceId,
                 const YString& serviceName);
  YServiceDriver(const YServiceDriver& other) = default;
  ~YServiceDriver() override {}

  // YDriverBase::Start, then the registration; its failure throws
  // (CRITICAL) with its status (36 when the id is taken, 58 table full).
  void Start(YInstance* instance) override;
  void Stop(YInstance* instance) override;
  void IoHandler(YInstance* instance, uint32_t opcode, _tagVariant* arguments) override;
  virtual void ServiceDispatch(YInstance* instance, uint32_t commandId,
                               const YConnection& connection) = 0;

  uint32_t GetServiceId() const { return m_serviceId; }
  const YString& GetServiceName() const { return m_serviceName; }

 protected:
  // For a driver whose service name is known only once its catalogue is
  // loaded; takes effect at the next Start.
  void SetServiceName(const YString& name) { m_serviceName = name; }

 private:
  uint32_t m_serviceId;
  YString m_serviceName;
};

}  // namespace TQ

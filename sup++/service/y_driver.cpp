/*
 * Turns the C layer's opcodes into virtual calls on a driver object, and thrown errors back into
 * status codes. The descriptor held by the driver carries two callbacks, AllocateInstanceData and
 * ReleaseInstanceData, which begin and end an instance's life through the driver's own virtual
 * methods. In between, DriverEntry finds the instance through its record and passes the opcode to
 * IoHandler, which picks Start, Stop, the configuration or the registration methods.
 * YServiceDriver puts its own IoHandler in front, takes out service requests and leaves the rest
 * to the base.
 */
#include "sup++/service/y_driver.h"

#include <exception>
#include <new>

#include "sup++/thread/y_thread.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/service/module_loader.h"
#include "sup/service/service_registry.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YDriver";

// The cast back from void* is valid because both constructors store this as a YDriverBase pointer,
// not as the derived type.
YDriverBase* DriverOf(const _tagSYSMOD* module) {
  return module ? static_cast<YDriverBase*>(module->driverObject) : nullptr;
}

// Bootstrap callbacks of every class-based descriptor. The record knows
// its descriptor from the start, so that a release before the loader
// completed it still finds the driver.
uint32_t AllocateInstanceData(_tagSYSMOD* module, _tagSYSINS** record) {
  YDriverBase* driver = DriverOf(module);
  if (!driver || !record) return SVC_BAD_ARGUMENT;
  try {
    // YInstance converts to a pointer to the record inside it, so the caller gets an address
    // within the object, not a copy, and the record ends with the instance.
    YInstance* instance = driver->AllocateInstance();
    *record = *instance;
    (*record)->moduleDescriptor = module;
    return SVC_OK;
  } catch (const YErrorBase& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  }
}

void ReleaseInstanceData(_tagSYSINS* record) {
  if (!record) return;
  // Both pointers are read before the release, because the record lies inside the instance and
  // goes with it.
  YInstance* instance = static_cast<YInstance*>(record->classObject);
  YDriverBase* driver = DriverOf(record->moduleDescriptor);
  try {
    // Going through the driver lets an override of ReleaseInstance match its AllocateInstance.
    if (driver)
      driver->ReleaseInstance(instance);
    else
      delete instance;
  } catch (...) {  // a destructor's failure: the instance is gone either way
  }
}

}  // namespace

YDriverBase::YDriverBase(uint32_t flags, uint32_t classId, const YString& name,
                         const YString& description, const YString& text2, const YString& text3)
    : YBase("YDriver", true),
      m_module(this, classId, name, flags, description, text2, text3, AllocateInstanceData,
               ReleaseInstanceData) {}

YDriverBase::YDriverBase(const YDriverBase& other) : YBase(other), m_module(other.m_module) {
  // The copied record still holds the other driver's address. Without this step the callbacks
  // would make and release instances through that driver, even after its deletion.
  m_module.SetDriverObject(this);
}

YDriverBase::~YDriverBase() {}

void YDriverBase::PreRegister(YInstance*) {
  YRaise(SUP_EXC, SVC_NOT_INITIALISED, 0, __LINE__, kSource, "TQ::YDriverBase::PreRegister");
}

void YDriverBase::PostRegister(YInstance*, uint32_t, const YConnection&) {}

void YDriverBase::Start(YInstance* instance) {
  // Initialize comes first: if it throws, the instance is not marked as running.
  instance->Initialize();
  uint32_t status = SvcUpdateLoadState(*instance, SVC_LOAD_RUNNING);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YDriverBase::Start");
}

void YDriverBase::Stop(YInstance* instance) {
  uint32_t status = SvcUpdateLoadState(*instance, SVC_LOAD_STOPPED);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YDriverBase::Stop");
}

void YDriverBase::Detect() {}

void YDriverBase::IoHandler(YInstance* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_START:
      Start(instance);
      return;
    case IOCMD_STOP:
      Stop(instance);
      return;
    case IOCMD_CONFIG:
      // Missing arguments end quietly here, so DriverEntry reports SVC_OK, while the post-register
      // case below throws.
      if (!arguments) return;
      // The first argument picks the direction: 1 reads, 2 writes, other values do nothing. For
      // example 1, 5, 64, p becomes GetConfig(instance, 5, 64, p).
      if (arguments[0].value.u32 == 1)
        GetConfig(instance, arguments[1].value.u32, arguments[2].value.u32, arguments[3].value.ptr);
      else if (arguments[0].value.u32 == 2)
        SetConfig(instance, arguments[1].value.u32, arguments[2].value.u32, arguments[3].value.ptr);
      return;
    case IOCMD_PRE_REGISTER:
      PreRegister(instance);
      return;
    case IOCMD_POST_REGISTER:
      if (!arguments)
        YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YDriverBase::IoHandler");
      // The connection object is a temporary that lasts until PostRegister returns, so an override
      // must not keep the reference.
      PostRegister(instance, arguments[0].value.u32, YConnection(VariantQword(arguments[1])));
      return;
    default:
      YRaise(SUP_EXC, SVC_NOT_INITIALISED, 0, __LINE__, kSource, "TQ::YDriverBase::IoHandler");
  }
}

void YDriverBase::SetConfig(YInstance*, uint32_t, uint32_t, void*) {}

void YDriverBase::GetConfig(YInstance*, uint32_t, uint32_t, void*) {}

// An override that allocates other than with new must override ReleaseInstance too, since the
// default uses delete.
YInstance* YDriverBase::AllocateInstance() { return new YInstance(); }

void YDriverBase::ReleaseInstance(YInstance* instance) { delete instance; }

uint32_t YDriverBase::ModuleLoad() { return SvcRegisterModule(m_module.Get()); }

uint32_t YDriverBase::ModuleUnload() { return SvcDeregisterModule(m_module.Get()); }

uint32_t YDriverBase::DriverEntry(YDriverBase* driver, _tagSYSINS* record, uint32_t opcode,
                                  _tagVariant* arguments) noexcept {
  if (!driver) return SVC_BAD_ARGUMENT;
  try {
    // Handled before the record is looked at, so detection works with a null record.
    if (opcode == IOCMD_DETECT) {
      driver->Detect();
      return SVC_OK;
    }
    YInstance* instance = record ? static_cast<YInstance*>(record->classObject) : nullptr;
    if (!instance) {
      Msg(CRITICAL, "%s: Opcode %8.8lx for a record without its instance object",
          driver->GetClassTag(), opcode);
      return SVC_BAD_ARGUMENT;
    }
    // Lives to the end of the try block, so it spans IoHandler and is destroyed before a handler
    // below runs.
    YThreadName name(driver->GetClassTag());
    driver->IoHandler(instance, opcode, arguments);
    return SVC_OK;
  } catch (const YErrorBase& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stay ahead of that one, or the
    // caller would get SVC_BAD_ARGUMENT.
    Msg(CRITICAL, "%s: Opcode %8.8lx ran out of memory", driver->GetClassTag(), opcode);
    return SVC_OUT_OF_MEMORY;
  } catch (const std::exception& error) {
    Msg(CRITICAL, "%s: Opcode %8.8lx failed with an unexpected exception: %s",
        driver->GetClassTag(), opcode, error.what());
    return SVC_BAD_ARGUMENT;
  } catch (...) {
    Msg(CRITICAL, "%s: Opcode %8.8lx failed with an unexpected exception", driver->GetClassTag(),
        opcode);
    return SVC_BAD_ARGUMENT;
  }
}

YServiceDriver::YServiceDriver(uint32_t flags, uint32_t classId, const YString& name,
                               const YString& description, const YString& text2,
                               const YString& text3, uint32_t serviceId, const YString& serviceName)
    : YDriver(flags, classId, name, description, text2, text3),
      m_serviceId(serviceId),
      m_serviceName(serviceName) {}

void YServiceDriver::Start(YInstance* instance) {
  // The base runs first, so Initialize is done before the service is registered, and nothing is
  // registered if it throws.
  YDriverBase::Start(instance);
  uint32_t status = SvcRegisterService(*instance, m_serviceName.c_str(), m_serviceId, 1);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YServiceDriver::Start");
}

void YServiceDriver::Stop(YInstance* instance) {
  SvcDeregisterService(*instance);
  YDriverBase::Stop(instance);
}

void YServiceDriver::IoHandler(YInstance* instance, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST) {
    // The base switch calls Start and Stop virtually, so those opcodes still reach this class's
    // versions.
    YDriverBase::IoHandler(instance, opcode, arguments);
    return;
  }
  if (!arguments)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YServiceDriver::IoHandler");
  // The connection is argument 0 and the command id argument 1, whereas IOCMD_POST_REGISTER has
  // its connection in argument 1.
  ServiceDispatch(instance, arguments[1].value.u32, YConnection(VariantQword(arguments[0])));
}

}  // namespace TQ

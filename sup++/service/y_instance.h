// The class form of a driver instance: the object owns its instance record
// (the record's class object points back at it), so the instance handle's
// data is this object's record. Created and destroyed by the driver
// (AllocateInstance / ReleaseInstance).
//
// Errors are TQ::YError, traced and thrown: 36 a registration word index
// above 23 or a record without module descriptor; 104 no catalog object id.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/trace/trace.h"

namespace TQ {

class YDriverBase;

class YInstance : public YBase {
 public:
  enum : uint32_t { REGISTRATION_WORDS = 24 };

  YInstance();
  YInstance(const YInstance&) = delete;
  YInstance& operator=(const YInstance&) = delete;
  ~YInstance() override;

  // The record's instance name.
  virtual YString LogicalName() const;
  // Marks the instance changed for the catalog and asks for a registration.
  virtual void InstanceUpdated();
  // Throws 104 (SUP_EXC) until the catalog gave the instance an id.
  virtual YGuid GetObjectId() const;
  // Registration words 0-23; SetOtherInfo asks for no registration.
  virtual uint32_t GetOtherInfo(uint32_t index) const;
  virtual void SetOtherInfo(uint32_t index, uint32_t value);
  // Called by the driver's Start; nothing here.
  virtual void Initialize() {}
  virtual void Deinitialize() {}

  operator _tagSYSINS*() { return &m_record; }
  operator const _tagSYSINS*() const { return &m_record; }
  _tagSYSINS* operator->() { return &m_record; }
  const _tagSYSINS* operator->() const { return &m_record; }
  operator uint64_t() const { return m_record.handle; }
  // The load state: the low byte of the state word.
  uint32_t GetState() const {
    return __atomic_load_n(&m_record.state, __ATOMIC_ACQUIRE) & SVC_LOAD_STATE_MASK;
  }
  // The driver object of the record's module.
  YDriverBase* GetDriver() const {
    if (!m_record.moduleDescriptor)
      YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, "sup++\\YInstance",
             "TQ::YInstance::GetDriver");
    return static_cast<YDriverBase*>(m_record.moduleDescriptor->driverObject);
  }

 protected:
  YMutex m_mutex;  // for derived classes

 private:
  _tagSYSINS m_record;
};

}  // namespace TQ

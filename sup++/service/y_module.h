// The module descriptor of a class-based module: the C record and the four
// texts it points into, kept together so that the record never outlives
// its texts.
#pragma once

#include "sup++/text/y_string.h"
#include "sup/service/module_record.h"

namespace TQ {

class YModule {
 public:
  // Module handle 0, record size 0 (the minimum), flags 0 (one instance
  // per module: the flags word is not kept), no driver entry until
  // SetIoHandler.
  YModule(void* driverObject, uint32_t classId, const YString& name, uint32_t flags,
          const YString& description, const YString& text2, const YString& text3,
          SYSMOD_ALLOCATE_INSTANCE allocateInstance, SYSMOD_RELEASE_INSTANCE releaseInstance);
  // The copy's record points into the copy's own texts.
  YModule(const YModule& other);
  YModule& operator=(const YModule&) = delete;
  ~YModule();

  void SetIoHandler(SYSMOD_DRIVER_ENTRY entry) { m_record.driverEntry = entry; }
  void SetDriverObject(void* driverObject) { m_record.driverObject = driverObject; }

  _tagSYSMOD* operator->() { return &m_record; }
  const _tagSYSMOD* operator->() const { return &m_record; }
  operator const _tagSYSMOD*() const { return &m_record; }
  _tagSYSMOD* Get() { return &m_record; }

 private:
  void PointIntoTexts();

  YString m_name;
  YString m_description;
  YString m_text2;
  YString m_text3;
  _tagSYSMOD m_record;
};

}  // namespace TQ

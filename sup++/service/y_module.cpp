/*
 * Builds the C module record and keeps its text pointers aimed at strings held in the same object.
 */
#include "sup++/service/y_module.h"

#include <cstring>

namespace TQ {

YModule::YModule(void* driverObject, uint32_t classId, const YString& name, uint32_t,
                 const YString& description, const YString& text2, const YString& text3,
                 SYSMOD_ALLOCATE_INSTANCE allocateInstance, SYSMOD_RELEASE_INSTANCE releaseInstance)
    : m_name(name), m_description(description), m_text2(text2), m_text3(text3) {
  // Fields not set below stay zero, among them the driver entry.
  memset(&m_record, 0, sizeof(m_record));
  m_record.classId = classId;
  m_record.allocateInstance = allocateInstance;
  m_record.releaseInstance = releaseInstance;
  m_record.driverObject = driverObject;
  PointIntoTexts();
}

YModule::YModule(const YModule& other)
    : m_name(other.m_name),
      m_description(other.m_description),
      m_text2(other.m_text2),
      m_text3(other.m_text3),
      m_record(other.m_record) {
  // The copied record still points into the other object's strings, which may be destroyed before
  // this one.
  PointIntoTexts();
}

YModule::~YModule() {}

// Must run again if a text member is ever changed, as its c_str pointer may then be stale.
void YModule::PointIntoTexts() {
  m_record.name = m_name.c_str();
  m_record.description = m_description.c_str();
  m_record.text2 = m_text2.c_str();
  m_record.text3 = m_text3.c_str();
}

}  // namespace TQ

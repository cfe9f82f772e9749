/*
 * Keeps the C instance record inside a C++ object and gives checked access to its name, state
 * flags, object id and registration words.
 */
#include "sup++/service/y_instance.h"

#include <cstring>

#include "sup/service/registration.h"

namespace TQ {

namespace {
const char kSource[] = "sup++\\YInstance";
}  // namespace

YInstance::YInstance() : YBase("YInstance", true) {
  // Must precede the next line, or it would wipe the back pointer that DriverEntry needs.
  memset(&m_record, 0, sizeof(m_record));
  m_record.classObject = this;
}

YInstance::~YInstance() {}

YString YInstance::LogicalName() const { return YString(m_record.name); }

void YInstance::InstanceUpdated() {
  // The atomic OR keeps the other state bits, and the flag is set before the registration is asked
  // for.
  __atomic_fetch_or(&m_record.state, SVC_INSTANCE_REGISTRATION_CHANGED, __ATOMIC_ACQ_REL);
  SvcUpdateRegistration();
}

YGuid YInstance::GetObjectId() const {
  if (!(__atomic_load_n(&m_record.state, __ATOMIC_ACQUIRE) & SVC_INSTANCE_OBJECT_ID_VALID))
    YRaise(SUP_EXC, 104, 0, __LINE__, kSource, "TQ::YInstance::GetObjectId");
  return YGuid(m_record.catalogObjectId);
}

uint32_t YInstance::GetOtherInfo(uint32_t index) const {
  // The index is unsigned, so one comparison is enough: 23 passes, 24 throws.
  if (index >= REGISTRATION_WORDS)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YInstance::GetOtherInfo");
  return m_record.registration[index];
}

void YInstance::SetOtherInfo(uint32_t index, uint32_t value) {
  if (index >= REGISTRATION_WORDS)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YInstance::SetOtherInfo");
  m_record.registration[index] = value;
}

}  // namespace TQ

// Object reservations: the manager's registry of reserved objects by name,
// and the reservation behind an object handle.
#include "ods++/server/vam/core/y_vam_object_reservation.h"

#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"

namespace {
const char kSource[] = "ods++/server/vam/core/y_vam_object_reservation.cpp";
}  // namespace

void YVamManager::AddObjectReservation(const TQ::YString& name, const ObjectKey& object) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  auto entry = m_reservations.find(name.c_str());
  if (entry == m_reservations.end()) {
    // The first object under a name creates the set, so it cannot be a duplicate.
    m_reservations[name.c_str()].insert(object);
    return;
  }
  // The insert reports false when the object is already in this name's set. Sets are separate for
  // each name: object X under "A" twice fails, but X under "A" and then under "B" is accepted.
  if (!entry->second.insert(object).second)
    TQ::YRaise(CRITICAL, 5142, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YVamManager::AddObjectReservation", VamDriver());
}

bool YVamManager::HasObjectReservation(const TQ::YString& name, const ObjectKey&) const {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_reservations.count(name.c_str()) != 0;
}

void YVamManager::RemoveObjectReservation(const TQ::YString& name, const ObjectKey& object) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  auto entry = m_reservations.find(name.c_str());
  // An unknown name or object is ignored, so removing twice does no harm.
  if (entry != m_reservations.end()) entry->second.erase(object);
}

YVamObjectReservation::YVamObjectReservation(const TQ::YString& name,
                                             const std::shared_ptr<YJobContext>& job,
                                             const std::shared_ptr<YObject>& object,
                                             const std::shared_ptr<YObjectContext>& objectContext)
    : TQ::YBase("YVamObjectReservation", true), m_closed(false) {
  // Must stay first. If it throws, the destructor does not run, so the registration that the
  // earlier reservation holds for the same name and object is not removed.
  VamManager->AddObjectReservation(name, object);
  m_job = job;
  m_objectContext = objectContext;
  m_object = object;
  m_name = name;
}

YVamObjectReservation::~YVamObjectReservation() {
  // The pointer is null once the manager is gone. Reservations released by the manager's own
  // destructor still find it set, because it is cleared after them.
  if (VamManager) VamManager->RemoveObjectReservation(m_name, m_object);
  if (!m_closed) {
    TQ::ClassTrace(CRITICAL, (TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)) + " ").c_str(),
                   "Auto-releasing object due to connection loss " +
                       std::string(m_object->GetDisplayName().c_str()));
    try {
      // The job's mode tells which kind of open has to be ended; in other modes there is nothing
      // to close.
      switch (m_job->GetMode()) {
        case YJobContextBase::INIT_LEVEL_RESTORE: {
          // The call needs somewhere to put its result, but no reply is left to carry it.
          uint32_t result = 0;
          m_object->RestoreClose_Fail(m_objectContext, result);
          break;
        }
        case YJobContextBase::INIT_LEVEL_BACKUP:
          m_object->BackupClose_Fail(m_objectContext);
          break;
        default:
          break;
      }
    } catch (const TQ::YError&) {
      // Traced when it was raised; nobody is left to hand it to.
    }
  }
}

void YVamObjectReservation::BackupClose_Successful(const TQ::YGuid& guid, uint64_t value) {
  m_object->BackupClose_Successful(m_objectContext, guid, value);
  // Reached only if the object's close returned. If it threw, the flag stays false and the
  // destructor ends the backup as failed; the restore close works the same way.
  m_closed = true;
}

void YVamObjectReservation::BackupClose_Fail() {
  m_object->BackupClose_Fail(m_objectContext);
  // A failed close counts as closed too, so the destructor does not report the failure to the
  // object a second time.
  m_closed = true;
}

void YVamObjectReservation::RestoreClose_Successful(uint32_t& result) {
  m_object->RestoreClose_Successful(m_objectContext, result);
  m_closed = true;
}

void YVamObjectReservation::RestoreClose_Fail(uint32_t& result) {
  m_object->RestoreClose_Fail(m_objectContext, result);
  m_closed = true;
}

// The reservation of one object that the backup server opened for backup
// or restore: the value behind the object handle (type 0xF001E), which
// keeps the job, the object and its context alive while the object is
// open. Its construction registers the object under the open's name with
// the manager, so a second open of the object under that name fails
// (5142); its destruction removes the registration and, when no close ran
// through it, ends the object's backup or restore as failed.
//
// The members are set by the constructor and only read afterwards; closed
// is written by the close operations and read by the destructor, which
// runs on the thread that lets the handle go last.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/core/y_guid.h"
#include "sup++/text/y_string.h"

class YJobContext;
class YObject;
class YObjectContext;

enum : uint32_t { Y_VAMOBJECTRESERVATION = 0xF001E };

class YVamObjectReservation : public TQ::YBase {
 public:
  // Fails (5142) when the object is already reserved under the name.
  YVamObjectReservation(const TQ::YString& name, const std::shared_ptr<YJobContext>& job,
                        const std::shared_ptr<YObject>& object,
                        const std::shared_ptr<YObjectContext>& objectContext);
  YVamObjectReservation(const YVamObjectReservation&) = delete;
  YVamObjectReservation& operator=(const YVamObjectReservation&) = delete;
  // A failure of the automatic close is traced and dropped here: every
  // release of the handle would drop it anyway.
  ~YVamObjectReservation() override;

  std::shared_ptr<YObject> GetObject() const { return m_object; }
  std::shared_ptr<YObjectContext> GetObjectContext() const { return m_objectContext; }
  const TQ::YString& GetName() const { return m_name; }
  bool IsClosed() const { return m_closed; }

  // Each ends the object's backup or restore through the object and marks
  // the reservation closed once the object's operation has returned.
  void BackupClose_Successful(const TQ::YGuid& guid, uint64_t value);
  void BackupClose_Fail();
  void RestoreClose_Successful(uint32_t& result);
  void RestoreClose_Fail(uint32_t& result);

 private:
  TQ::YString m_name;
  std::shared_ptr<YJobContext> m_job;
  std::shared_ptr<YObject> m_object;
  std::shared_ptr<YObjectContext> m_objectContext;
  bool m_closed;
};

// The volume agent module's single instance: the class factory, the object
// tree with its refresh, the scan opcodes, lookups of objects by catalog
// path, the selection tests, the job contexts of running jobs (keyed by
// task and object) and the job-control opcodes. The constructor stores the
// manager in VamManager, through which every part of the module reaches it.
//
// What the module's driver calls:
// - the instance's Initialize (start) and Deinitialize (release), then
//   the destructor;
// - ScanControl(class id, opcode, scan record) for 0x6000000-0x6000002;
// - BVRControl(task record, opcode, class id) for 0x600000A-0x600000C,
//   0x600000F and 0x6000010.
// Support event 0x70002 (a task released) reaches TaskReleaseHandler.
// The backup server's data commands open and close objects here: an open
// object is held by a handle of type 0xF001E whose value is its
// reservation (y_vam_object_reservation.h), owned by the opening
// connection until the close or the connection's loss releases it.
//
// The lock is recursive and is also the tree lock of every container. It
// is held for the whole of Initialize and RefreshObjects and for every
// access to the job-context registry. Failures throw TQ::YError.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "dtb/client/commands.h"
#include "ods++/client/vam_commands.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_resource_manager.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/service/y_instance.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"

class YClassFactory;
class YJobContext;
class YObject;
class YRootContainer;
struct _tagODSSCAN;
struct _tagODSTSK;
namespace DTB {
class YEntPath;
}

class YVamManager : public TQ::YInstance {
 public:
  enum : uint32_t {
    REFRESH_INTERVAL = 600,  // seconds between unforced refreshes
    TASK_RELEASED_EVENT = 0x70002,
  };
  using ObjectKey = std::shared_ptr<YObject>;
  using JobContexts = std::map<ObjectKey, std::shared_ptr<YJobContext>>;

  // Subscribes to the task-release event and stores itself in VamManager.
  YVamManager();
  // The subscription goes first, then what connections still own, while
  // the lock and the registries exist.
  ~YVamManager() override;

  // Builds the catalogue and, on a compatible platform, the whole tree.
  void Initialize() override;
  // Tears the tree down, ends every job context and empties the registries.
  void Deinitialize() override;

  std::shared_ptr<YRootContainer> GetRootContainer() const { return m_root; }
  // False only on a 6.0 workstation without a service pack.
  bool IsPlatformCompatible();
  // Never while a job context is stored; unforced at most once in
  // REFRESH_INTERVAL seconds. A failure still counts as a refresh.
  void RefreshObjects(bool force);
  // The scan opcodes on the container the scan's path names; 3 when the
  // path names no object.
  void ScanControl(uint32_t classId, uint32_t opcode, _tagODSSCAN* scan);
  // The object of a catalog path: the root for the host (empty before
  // start-up); 64 for another leaf class or a missing root.
  std::shared_ptr<YObject> FindObject(const DTB::YEntPath& path,
                                      const std::shared_ptr<YJobContext>& job) const;
  std::shared_ptr<YObject> FindObject(uint64_t view, const _tagGuid& objectId,
                                      const std::shared_ptr<YJobContext>& job) const;
  // The path's selection flags in the view (0x0C000000); 0 when the
  // catalog has no such object.
  uint32_t IsPathSelected(uint64_t view, const DTB::YEntPath& path) const;
  uint32_t IsObjectSelected(uint64_t view, const _tagDTBOBJECT& object) const;
  // Adds nothing: no caller needs the list.
  void BuildListOfAllObjects(std::list<std::shared_ptr<YObject>>& objects) const {}

  // Job control; only class 1814 is acted on (job_control.cpp).
  void BVRControl(_tagODSTSK* task, uint32_t opcode, uint32_t classId);
  // 64 when the task or the object under it has no context.
  std::shared_ptr<YJobContext> GetJobContext(uint64_t task, const ObjectKey& object) const;
  std::shared_ptr<YJobContext> GetJobContext(const _tagODSTSK* task, const ObjectKey& object) const;
  // Under the job's task handle (0 without task); replaces what is there.
  void StoreJobContext(const std::shared_ptr<YJobContext>& job, const ObjectKey& object);
  // De-initialises the context, then drops every entry of the task.
  void RemoveJobContext(uint64_t task, const ObjectKey& object);
  void RemoveJobContext(const _tagODSTSK* task, const ObjectKey& object);

  // The reservation registry (y_vam_object_reservation.cpp). A name stays
  // known, also with no object left, until Deinitialize; Add fails with
  // 5142 (CRITICAL) for an object already reserved under the name.
  void AddObjectReservation(const TQ::YString& name, const ObjectKey& object);
  bool HasObjectReservation(const TQ::YString& name, const ObjectKey& object) const;
  void RemoveObjectReservation(const TQ::YString& name, const ObjectKey& object);

  // Opens and closes of the backup server's objects (object_open_close.cpp).
  // An open answers the object handle; one that fails after the handle was
  // made releases it first, which ends the object's road as failed. A
  // close refuses a connection of another session than the opener's (36);
  // it deregisters the handle from the opening connection.
  std::pair<TQ::YGuid, uint64_t> ObjectBackupOpen(const TQ::YConnection& connection,
                                                  uint64_t task, const DTB::YEntPath& path,
                                                  const TQ::YGuid& guid, const TQ::YString& name,
                                                  const TQ::YString& options);
  // Bit 0x100 of the flags: the backup succeeded.
  void ObjectBackupClose(const TQ::YConnection& connection, uint64_t handle, uint32_t flags,
                         const TQ::YGuid& guid, uint64_t value);
  uint64_t ObjectRestoreOpen(const TQ::YConnection& connection, uint64_t task,
                             const DTB::YEntPath& path, const TQ::YString& name,
                             const TQ::YString& options);
  // Bit 0x400 of the flags: the restore succeeded. The reply (52 bytes,
  // the close's result word at 48) is written into the view's packet.
  void ObjectRestoreClose(TQ::YCommandBuffer<_tagSVC_VAM_RESTORE_OBJECT_CLOSE>& view,
                          uint64_t handle, uint32_t flags);

  TQ::YMutex& GetTreeLock() { return m_lock; }
  const std::shared_ptr<YClassFactory>& GetClassFactory() const { return m_factory; }
  TQ::YResourceManager& GetConnectionResources() { return *m_connectionResources; }

 protected:
  // Support event 0x70002: drops what the released task still has stored.
  bool TaskReleaseHandler(const _tagVariant* argument);

 private:
  // Writes the text under the manager's class name when the level is on.
  void Trace(uint32_t level, const TQ::YString& text) const;

  // Destroyed in reverse: root, reservations, lock, job contexts,
  // connection resources, factory.
  std::shared_ptr<YClassFactory> m_factory;
  std::unique_ptr<TQ::YResourceManager> m_connectionResources;
  std::map<uint64_t, JobContexts> m_jobContexts;
  mutable TQ::YMutex m_lock;
  std::map<std::string, std::set<ObjectKey>> m_reservations;
  std::shared_ptr<YRootContainer> m_root;
  TQ::YEvent m_taskRelease;
  uint64_t m_lastRefresh;
};

// The module's single manager; set by its constructor.
extern YVamManager* VamManager;

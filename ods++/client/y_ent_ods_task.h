// One task on the object data stream service: the connection to the
// service of a host, the host's catalog object id and the task handle.
// The derived classes add the phase requests of a backup and a restore.
//
// Every constructor makes an owner; an assignment makes a non-owner that
// shares the other's handle, releasing an owned task first. Destroying a
// task never releases it on the service: the service ties a task to the
// connection that allocated it. A dummy task (one not tied to a job) comes
// with a catalog view of its own, deleted with the object.
//
// Failures throw TQ::YError at level 400 with the service's status: the
// allocations, and GetHandle and the conversion with 36 while no task is
// allocated. Release never throws. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "dtb++/client/y_ent_context.h"
#include "dtb++/client/y_ent_view.h"
#include "sup++/core/y_guid.h"
#include "sup++/net/y_connection.h"

namespace ODS {

class YEntOdsTask : public TQ::YBase {
 public:
  YEntOdsTask();
  YEntOdsTask(const TQ::YConnection& connection, const DTB::YObjId& hostId);
  // Takes the other's dummy view over.
  YEntOdsTask(YEntOdsTask& other);
  // Copies the connection and the handle, not the host id nor the dummy
  // mark; deletes the own dummy view.
  YEntOdsTask& operator=(const YEntOdsTask& other);
  ~YEntOdsTask() override;

  virtual void Initialize() = 0;
  virtual void Begin() = 0;
  virtual void End() = 0;

  // Releases a task held, then allocates one for the job (command 6).
  void Allocate(const DTB::YObjId& jobId, uint64_t first, uint64_t viewHandle, uint64_t second,
                const _tagDTBTKT& ticket, uint32_t word);
  void Allocate(const TQ::YConnection& connection, const DTB::YObjId& hostId,
                const DTB::YObjId& jobId, uint64_t first, uint64_t viewHandle, uint64_t second,
                const _tagDTBTKT& ticket, uint32_t word);
  // Releases a task held, then a dummy task (command 9) for a new view
  // of type 128 on the context, over the context's connection.
  void AllocateDummyTask(const DTB::YEntContext& context);
  // Command 10 for a dummy task, else 7; the status is ignored. Nothing
  // without a handle.
  void Release();

  uint64_t GetHandle() const;
  operator uint64_t() const;
  uint64_t GetConnection() const { return m_connection; }
  DTB::YObjId GetHostObjectId() const { return m_hostObjectId; }
  // Null when the task has none.
  DTB::YEntView* GetDummyView() const { return m_dummyView.get(); }

 protected:
  // The phase calls of the derived classes.
  uint64_t TaskHandle() const { return m_handle; }

 private:
  uint64_t RequireHandle(const char* function) const;

  DTB::YObjId m_hostObjectId;
  TQ::YConnection m_connection;
  uint64_t m_handle;
  std::unique_ptr<DTB::YEntView> m_dummyView;
  bool m_owner;
  bool m_dummy;
};

}  // namespace ODS

// Opening and closing a restore object on the agent.
#include <array>
#include <atomic>
#include <typeinfo>

#include "dtb++/client/y_ent_job.h"
#include "ods++/client/vam_commands.h"
#include "ods++/client/vam_exchange.h"
#include "ods++/client/vam_fields.h"
#include "ods++/client/y_ent_ods_task.h"
#include "ods++/client/y_ent_ods_vam_restore_object.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/net/connection_record.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamRestoreObject";

}  // namespace

void YEntOdsVamRestoreObject::Open(DTB::YEntJob* job, const DTB::YEntPath& path,
                                   const TQ::YString& name, const TQ::YString& optionsXml) {
  m_connection = job->GetConnection(path);
  m_newGroup = true;
  InitializeQueues();
  m_openTime = SvcGetTime();
  try {
    m_objectPath = job->GetNormalizedPath(path);
  } catch (const TQ::YError&) {
    m_objectPath = path;
  }
  const TQ::YString className = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this));
  Msg(RESTORE, "%s Opening restore object %s", className.c_str(), name.c_str());
  const uint64_t taskHandle = job->GetOdsTask(path)->GetHandle();

  using Request = _tagSVC_VAM_RESTORE_OBJECT_OPEN;
  uint64_t objectHandle = 0;
  VamExchange<Request>(
      m_connection, VAMCMD_RESTORE_OBJECT_OPEN,
      [&](TQ::YCommandBuffer<Request>& buffer) {
        Request* packet =
            VamResizeWithXml(buffer, offsetof(Request, request.xml), optionsXml.c_str());
        packet->request.taskHandle = taskHandle;
        Utf8ncpy(packet->request.name, name.c_str(), sizeof packet->request.name);
        VamWritePath(packet->request.path, path, path.GetByteSize());
      },
      [&](TQ::YCommandBuffer<Request>& buffer) {
        objectHandle = VamReply(buffer, sizeof buffer->reply)->reply.objectHandle;
      });
  m_objectHandle = objectHandle;
  m_stopping.store(false);
  m_sendThread.Start();
  m_getterThread.Start();
  m_dataProcessorThread.Start();
}

uint32_t YEntOdsVamRestoreObject::Close(uint32_t closeCode) {
  if (m_objectHandle == 0) return m_getQueue.GetUsedCount();

  // The wait for the agent to end the pieces has no time-out of its own:
  // it ends once the agent has sent nothing for the session's receive
  // time-out. The waits for the sends do too in process, where a request
  // has no time-out; on a session the requests' command time-out ends
  // them (a batch on a slow line may take longer than the receive
  // time-out). The object is then left open: an agent that answers
  // nothing would not answer the close either. The threads go once their
  // requests end.
  const uint32_t silenceLimit = SvcGetGlobalDataEx()->inactivityTimeout;
  uint32_t connectionFlags = 0;
  SvcGetConnectionFlags(m_connection.GetHandle(), &connectionFlags);
  const bool inProcess = (connectionFlags & SYS_CON_LOCAL_INSTANCE) != 0;
  std::array<uint32_t, 3> seen = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  uint32_t movedAt = 0;
  auto waitOrGiveUp = [&] {
    const std::array<uint32_t, 3> now = {m_dataQueue.GetUsedCount(), m_sendQueue.GetUsedCount(),
                                         m_sendQueue.GetFreeCount()};
    const uint32_t tick = SvcGetTimeInMilliseconds();
    if (now != seen) {
      seen = now;
      movedAt = tick;
    } else if (inProcess && tick - movedAt >= silenceLimit) {
      GiveUpClosing(silenceLimit);
    }
    SvcPollingDispatch();
  };

  m_dataQueue.SetComplete(true, false);
  while (m_dataQueue.GetUsedCount() != 0 && !m_dataQueue.IsAborted()) waitOrGiveUp();
  m_dataProcessorThread.Stop();

  // Only this thread takes send buffers now.
  while (m_sendQueue.GetFreeCount() == 0 && !m_sendQueue.IsAborted()) waitOrGiveUp();
  PiecePtr finalize = TakeSendBuffer(FINALIZE_SIZE);
  (*finalize)->type = VAM_PIECE_TYPE_FINALIZE;
  (*finalize)->size = FINALIZE_SIZE;
  (*finalize)->dataType = 0;
  (*finalize)->streamType = 0xFFFFFFFF;
  SubmitToSendQueue(finalize);

  m_sendQueue.SetComplete(true, false);
  while (m_sendThread.IsThreadActive()) waitOrGiveUp();
  m_sendThread.Stop();
  // The send thread ends at the end of the queue's data; any other error
  // means the finalize piece may never have reached the agent, which would
  // then never end GET_PIECES, so the getter is stopped here.
  try {
    m_sendThread.CheckRunError();
  } catch (const TQ::YError& error) {
    if (error.GetCcode() != SVC_END_OF_DATA) {
      StopGetter();
      throw;
    }
  }
  const GetterEnd getterEnd = AwaitGetterWhileClosing(silenceLimit);
  if (getterEnd == GetterEnd::SILENT) GiveUpClosing(silenceLimit);

  const TQ::YString className = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this));
  Msg(RESTORE, "%s Closing restore object ", className.c_str());
  using Request = _tagSVC_VAM_RESTORE_OBJECT_CLOSE;
  uint32_t flags = 0;
  VamExchange<Request>(
      m_connection, VAMCMD_RESTORE_OBJECT_CLOSE,
      [&](TQ::YCommandBuffer<Request>& buffer) {
        Request* packet = buffer.Resize(sizeof(Request));
        packet->request.closeCode = closeCode;
        packet->request.objectHandle = m_objectHandle;
      },
      [&](TQ::YCommandBuffer<Request>& buffer) {
        flags = VamReply(buffer, sizeof buffer->reply)->reply.resultFlags;
      });
  m_closeFlags = flags;

  // The agent ends the pieces with 5118; any other failure of GET_PIECES
  // is the error that ended the object on the agent's side.
  try {
    m_getterThread.CheckRunError();
  } catch (const TQ::YError& error) {
    if (error.GetCcode() != VAM_STATUS_NO_MORE_PIECES) throw;
  }
  if (getterEnd == GetterEnd::MEMORY_FULL)
    TQ::YRaiseInfo(CRITICAL, SVC_OUT_OF_MEMORY, 0, __LINE__, kSource,
                   "ODS::YEntOdsVamRestoreObject::Close",
                   "The agent's replies passed the get queue's memory limit while closing");
  return m_getQueue.GetUsedCount();
}

void YEntOdsVamRestoreObject::GiveUpClosing(uint32_t silenceLimit) {
  m_stopping.store(true);
  m_getterThread.Stop(false);
  // Threads waiting for a buffer end at once.
  m_dataQueue.SetAborted(true);
  m_sendQueue.SetAborted(true);
  const TQ::YString text = "The agent answered nothing for " +
                           TQ::YUtil::NumberToString(silenceLimit) +
                           " ms while the restore object closed; it is left open";
  TQ::YRaiseInfo(CRITICAL, SVC_COMMAND_TIMEOUT, 0, __LINE__, kSource,
                 "ODS::YEntOdsVamRestoreObject::Close", text.c_str());
}

YEntOdsVamRestoreObject::GetterEnd YEntOdsVamRestoreObject::AwaitGetterWhileClosing(
    uint32_t silenceLimit) {
  // The caller cannot walk the replies while it closes: a getter waiting
  // for a free reply buffer gets a new one, so that nothing the agent
  // sends before it ends the pieces is lost. Past the queue's memory limit
  // the getter is stopped instead, unless the agent ended the pieces.
  // A working agent answers at least with its statistics every few
  // seconds; one silent for silenceLimit is given up on.
  std::atomic<bool> full{false};
  m_getQueue.SetMemoryFullCallback([&full] { full.store(true); });
  GetterEnd end = GetterEnd::ENDED;
  uint32_t lastReplyAt = SvcGetTimeInMilliseconds();
  uint32_t replies = m_getQueue.GetUsedCount();
  while (m_getterThread.IsThreadActive()) {
    if (full.load()) {
      StopGetter();
      end = GetterEnd::MEMORY_FULL;
      break;
    }
    if (m_getQueue.GetFreeWaitCount() != 0 && m_getQueue.GetFreeCount() == 0)
      m_getQueue.PutFreeEntry(NewPieceBuffer(), true);
    const uint32_t now = SvcGetTimeInMilliseconds();
    const uint32_t queued = m_getQueue.GetUsedCount();
    if (queued != replies) {
      replies = queued;
      lastReplyAt = now;
    } else if (now - lastReplyAt >= silenceLimit) {
      end = GetterEnd::SILENT;
      break;
    }
    SvcPollingDispatch();
  }
  m_getQueue.SetMemoryFullCallback(nullptr);
  if (end != GetterEnd::SILENT) m_getterThread.Stop();
  return end;
}

}  // namespace ODS

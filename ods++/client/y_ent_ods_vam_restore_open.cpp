// Opening and closing a restore object on the agent.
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

  m_dataQueue.SetComplete(true, true);
  m_dataProcessorThread.Stop();

  PiecePtr finalize = TakeSendBuffer(FINALIZE_SIZE);
  (*finalize)->type = VAM_PIECE_TYPE_FINALIZE;
  (*finalize)->size = FINALIZE_SIZE;
  (*finalize)->dataType = 0;
  (*finalize)->streamType = 0xFFFFFFFF;
  SubmitToSendQueue(finalize);

  m_sendQueue.SetComplete(true, true);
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
  const GetterEnd getterEnd = AwaitGetterWhileClosing();
  if (getterEnd == GetterEnd::SILENT) {
    // Not closed: an agent that does not answer GET_PIECES would not
    // answer the close either. The getter goes once its request ends.
    m_stopping.store(true);
    m_getterThread.Stop(false);
    const TQ::YString text = "The agent sent no pieces for " +
                             TQ::YUtil::NumberToString(SvcGetGlobalDataEx()->inactivityTimeout) +
                             " ms after the finalize piece; the object is left open";
    TQ::YRaiseInfo(CRITICAL, SVC_COMMAND_TIMEOUT, 0, __LINE__, kSource,
                   "ODS::YEntOdsVamRestoreObject::Close", text.c_str());
  }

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

YEntOdsVamRestoreObject::GetterEnd YEntOdsVamRestoreObject::AwaitGetterWhileClosing() {
  // The caller cannot walk the replies while it closes: a getter waiting
  // for a free reply buffer gets a new one, so that nothing the agent
  // sends before it ends the pieces is lost. Past the queue's memory limit
  // the getter is stopped instead, unless the agent ended the pieces.
  // A working agent answers at least with its statistics every few
  // seconds; one silent for the receive time-out is given up on (its
  // request may wait far longer, or for ever in process).
  std::atomic<bool> full{false};
  m_getQueue.SetMemoryFullCallback([&full] { full.store(true); });
  GetterEnd end = GetterEnd::ENDED;
  const uint32_t silenceLimit = SvcGetGlobalDataEx()->inactivityTimeout;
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

// The getter and sender threads and their requests: the getter pulls
// pieces buffers on the get connection, the sender returns the caller's
// buffers and file records on the send connection.
#include <atomic>
#include <cstring>

#include "ods++/client/vam_exchange.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "sup++/core/y_raise.h"
#include "sup/core/global_data.h"
#include "sup/trace/trace.h"

namespace ODS {

namespace {

// Tested before each traced Msg so that GetQueueStatus builds its string only when it will be
// printed.
bool Tracing() { return SvcGetGlobalDataEx()->traceEnabled[BACKUP]; }

// Shared by all objects in the process and atomic, since it may be set while a sender runs; null
// means no fault is injected.
std::atomic<YEntOdsVamBackupObject::SendFault> g_sendFault{nullptr};

}  // namespace

void YEntOdsVamBackupObject::SetSendFault(SendFault fault) { g_sendFault = fault; }

// Each turn takes a free entry, fills it from the agent and queues it for GetNextPieces. The entry
// is declared outside the try so that the handler can still return it when the request throws.
void YEntOdsVamBackupObject::GetPieces_Thread(TQ::YThread* thread) {
  Msg(BACKUP, "Getter thread starting");
  EntryPtr entry;
  try {
    while (!thread->IsTerminated()) {
      if (Tracing())
        Msg(BACKUP, "GET THREAD: Getting free entry off get queue %s", GetQueueStatus().c_str());
      entry = m_getQueue.GetFreeEntry(true);
      GetPieces_Request(m_getConnection, entry);
      if (Tracing())
        Msg(BACKUP, "GET THREAD: Submitting used entry to get queue: %s", GetQueueStatus().c_str());
      m_getQueue.PutUsedEntry(entry, false);
      // Once queued, the entry belongs to the queue. If it were still held here, a failure in the
      // next GetFreeEntry would make the handler put it on the free list as well.
      entry.reset();
    }
    Msg(BACKUP, "Getter thread terminating");
  } catch (const TQ::YError& error) {
    Msg(BACKUP, "Getter thread terminating with error %s", error.GetSummary().c_str());
    // The pool stays whole, and the caller waiting for pieces learns at
    // once that no more come (the thread keeps the error that says why).
    if (entry) {
      entry->Resize(0, false);
      m_getQueue.PutFreeEntry(entry, true);
    }
    // Ordinary end of pieces takes this path too: VAM_STATUS_NO_MORE_PIECES is thrown, the queue
    // ends, and GetNextPieces picks the status up from the finished thread.
    m_getQueue.SetComplete(true, false);
    throw;
  }
}

void YEntOdsVamBackupObject::GetPieces_Request(const TQ::YConnection& connection, EntryPtr& entry) {
  using Request = _tagSVC_VAM_GET_PIECES;
  VamExchange<Request>(
      connection, VAMCMD_GET_PIECES,
      [&](TQ::YCommandBuffer<Request>& buffer) {
        buffer.Resize(VAM_GET_PIECES_LENGTH)->request.objectHandle = m_objectHandle;
      },
      [&](TQ::YCommandBuffer<Request>& buffer) {
        const Request* reply = VamReply(buffer, SYS_CMD_HEADER_LENGTH);
        // The pieces are what the reply's length leaves after the command header: a length of
        // header plus 100 gives 100 bytes, and a bare header gives an empty entry without a copy.
        const uint32_t size = reply->header.commandLength - SYS_CMD_HEADER_LENGTH;
        entry->Resize(size, false);
        if (size != 0) memcpy(entry->GetVoidPtr(), reply->reply.pieces, size);
        // The type decides the way back: Send_Thread answers such an entry with
        // SendPieces_Request, and FlushSendQueue does not queue it.
        entry->m_entryType = ENTRY_TYPE_PIECES;
      });
}

// Sends one request per non-empty entry, then returns the entry to the get queue's pool, from
// which the getter draws its buffers.
void YEntOdsVamBackupObject::Send_Thread(TQ::YThread* thread) {
  Msg(BACKUP, "Sender starting");
  try {
    while (!thread->IsTerminated()) {
      if (Tracing())
        Msg(BACKUP, "SEND THREAD: Getting used entry off send queue %s", GetQueueStatus().c_str());
      EntryPtr entry = m_sendQueue.GetUsedEntry(true);
      if (Tracing())
        Msg(BACKUP, "SEND THREAD: Got used entry off send queue %s", GetQueueStatus().c_str());
      // Loaded once into a local, so that a concurrent SetSendFault(nullptr) cannot clear the
      // pointer between the test and the call.
      if (const SendFault fault = g_sendFault.load()) {
        const uint32_t command =
            entry->m_entryType == ENTRY_TYPE_FILE_METADATA ? VAMCMD_BACKUP_ADD_FILE_METADATA
            : entry->m_entryType == ENTRY_TYPE_FILE_HASH   ? VAMCMD_BACKUP_ADD_FILE_HASH
                                                           : VAMCMD_SEND_PIECES;
        // A nonzero status is raised before any request goes out and takes the same path as a real
        // send failure.
        if (const uint32_t status = fault(command, m_getQueue.IsComplete()))
          TQ::YRaise(CRITICAL, status, 0, __LINE__, "ods++\\client\\YEntOdsVamBackupObject",
                     "ODS::YEntOdsVamBackupObject::Send_Thread");
      }
      switch (entry->m_entryType) {
        case ENTRY_TYPE_FILE_METADATA:
          AddFileMetaData_Request(m_sendConnection, entry);
          break;
        case ENTRY_TYPE_FILE_HASH:
          AddFileHash_Request(m_sendConnection, entry);
          break;
        default:
          SendPieces_Request(m_sendConnection, entry);
          break;
      }
      if (Tracing())
        Msg(BACKUP, "SEND THREAD: Submitting free entry to get queue %s", GetQueueStatus().c_str());
      // Must follow the request: AwaitReturnedEntries counts free entries to learn that every
      // answer has been sent.
      entry->Resize(0, false);
      m_getQueue.PutFreeEntry(entry, true);
    }
    m_commitThread.WaitForCompletion();
    Msg(BACKUP, "Sender thread terminating");
  } catch (const TQ::YError& error) {
    // A failed commit comes out here too; the sender's own error wins.
    try {
      m_commitThread.WaitForCompletion();
    } catch (const TQ::YError&) {
    }
    Msg(BACKUP, "Sender thread terminating with error %s", error.GetSummary().c_str());
    // 67 is the queue's end of data, which follows SetComplete in FlushSendQueue. It is a normal
    // end, so the queues are not aborted.
    if (error.GetCcode() == 67) return;
    // The error goes to every queue, so that the caller, the getter and the write thread do not
    // wait on for entries that will not come.
    m_sendQueue.Abort(error);
    m_getQueue.Abort(error);
    m_writeQueue.Abort(error);
    throw;
  }
}

// Common body of the two record requests. Both use the metadata request's layout, and only the
// command differs.
void YEntOdsVamBackupObject::SendRecords(const TQ::YConnection& connection, uint32_t command,
                                         const EntryPtr& entry) {
  const uint32_t size = entry->Size(true);
  // No records, no request; Send_Thread still returns the entry to the pool.
  if (size == 0) return;
  using Request = _tagSVC_VAM_BACKUP_ADD_FILE_METADATA;
  VamExchange<Request>(connection, command, [&](TQ::YCommandBuffer<Request>& buffer) {
    Request* packet = buffer.Resize(VAM_BACKUP_ADD_RECORDS_LENGTH + size);
    packet->request.objectHandle = m_objectHandle;
    memcpy(packet->request.records, entry->GetVoidPtr(), size);
  });
}

void YEntOdsVamBackupObject::AddFileMetaData_Request(const TQ::YConnection& connection,
                                                     EntryPtr& entry) {
  SendRecords(connection, VAMCMD_BACKUP_ADD_FILE_METADATA, entry);
}

void YEntOdsVamBackupObject::AddFileHash_Request(const TQ::YConnection& connection,
                                                 EntryPtr& entry) {
  SendRecords(connection, VAMCMD_BACKUP_ADD_FILE_HASH, entry);
}

// Answers a pieces buffer with its headers alone. The caller's marks, such as skip and
// skippedLength from SkipData, travel in them, while the data stays behind.
void YEntOdsVamBackupObject::SendPieces_Request(const TQ::YConnection& connection,
                                                EntryPtr& entry) {
  const uint32_t size = entry->Size(true);
  if (size == 0) return;
  TQ::YVariableStructureParser parser;
  parser.Initialize(offsetof(_tagVAM_PIECE_HDR, size), entry->GetVoidPtr(), size, false);
  // Counted first because the packet is sized before the walk: three pieces need room for three
  // headers, whatever data they carry.
  const uint32_t count = parser.GetCount();
  using Request = _tagSVC_VAM_SEND_PIECES;
  VamExchange<Request>(connection, VAMCMD_SEND_PIECES, [&](TQ::YCommandBuffer<Request>& buffer) {
    Request* packet =
        buffer.Resize(VAM_SEND_PIECES_LENGTH + count * uint32_t{sizeof(_tagVAM_PIECE_HDR)});
    packet->request.objectHandle = m_objectHandle;
    uint8_t* at = packet->request.pieces;
    while (const _tagVAM_PIECE_HDR* piece = parser.GetNext<const _tagVAM_PIECE_HDR>()) {
      _tagVAM_PIECE_HDR header;
      memcpy(&header, piece, sizeof header);
      // The copy has no data behind it, so its size must shrink to the header; with the old size a
      // reader would step past the next header.
      header.size = sizeof header;
      memcpy(at, &header, sizeof header);
      at += sizeof header;
    }
  });
}

}  // namespace ODS

/*
 * Keeps a fixed pool of entries moving between threads for one backup object. Free entries wait in
 * the get queue; the getter thread fills them with pieces for the caller, or the caller fills them
 * with file records, and both kinds pass through the send queue to the sender thread. Open resets
 * the queues, starts the write and sender threads, and starts the getter only when the caller's
 * commit id matches the agent's; otherwise the first Commit starts it. Close shuts the queues
 * before it waits for the threads, then returns the final commit id.
 */
#include "ods++/client/y_ent_ods_vam_backup_object.h"

#include <algorithm>
#include <cstring>

#include "dtb++/client/y_ent_job.h"
#include "ods++/client/vam_exchange.h"
#include "ods++/client/vam_fields.h"
#include "sup/core/global_data.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace ODS {

YEntOdsVamBackupObject::YEntry::YEntry()
    : TQ::YHeapPtr<unsigned char>("VAM object piece header buffer", 0),
      m_entryType(ENTRY_TYPE_FILE_METADATA) {}

YEntOdsVamBackupObject::YEntry::~YEntry() {}

YEntOdsVamBackupObject::YEntOdsVamBackupObject(uint32_t entryCount)
    : YEntOdsVamObject(entryCount),
      m_getterEnabled(0),
      m_lastCommitTime(0),
      m_highestSequenceId(0),
      m_senderThread([this] { Send_Thread(&m_senderThread); }, TQ::YString("Vam: Sender thread")),
      m_getterThread([this] { GetPieces_Thread(&m_getterThread); },
                     TQ::YString("Vam: Getter thread")),
      m_writeDataThread([this] { WriteData_Thread(&m_writeDataThread); },
                        TQ::YString("Vam: Write data thread")),
      m_commitThread(TQ::YString("Vam: Commit thread")),
      m_sendQueue(QUEUE_MEMORY_LIMIT),
      m_getQueue(QUEUE_MEMORY_LIMIT),
      m_writeQueue(QUEUE_MEMORY_LIMIT),
      m_changedCount(0),
      m_unchangedCount(0) {}

YEntOdsVamBackupObject::~YEntOdsVamBackupObject() {
  // The bodies wait inside the queues.
  m_getQueue.SetAborted(true);
  m_sendQueue.SetAborted(true);
  m_writeQueue.SetAborted(true);
  m_senderThread.Stop(true);
  m_getterThread.Stop(true);
  m_commitThread.Stop(true);
  m_writeDataThread.Stop(true);
  for (TQ::YConnection* connection : {&m_commitConnection, &m_getConnection, &m_sendConnection}) {
    // Each release has a try of its own, so one failure neither leaves the next connection
    // unreleased nor escapes the destructor.
    try {
      connection->Release();
    } catch (const TQ::YError&) {
    }
  }
}

// --- Open, close, commit --------------------------------------------------

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamBackupObject";

}  // namespace

TQ::YGuid YEntOdsVamBackupObject::Open(const DTB::YEntJob* job, const DTB::YEntPath& path,
                                       const TQ::YGuid& commitId, const TQ::YString& name,
                                       const TQ::YString& optionsXml) {
  try {
    Close(0);
  } catch (const TQ::YError&) {
    // The previous opening's failure does not stop this one.
  }
  // The job's lookups are not const; the object only reads through them.
  DTB::YEntJob* source = const_cast<DTB::YEntJob*>(job);
  try {
    m_connection = source->GetConnection(path);
    for (auto named : {std::make_pair(&m_getConnection, "Vam pieces get i/o"),
                       std::make_pair(&m_commitConnection, "Vam pieces commit i/o"),
                       std::make_pair(&m_sendConnection, "Vam pieces send i/o")}) {
      // Drops what an earlier opening left before allocating anew. The getter, the sender and the
      // commit thread each get a connection, so their requests do not share the object connection
      // used for open and close.
      named.first->Release();
      named.first->Allocate(m_connection.GetHandle(), TQ::YString(named.second), 0);
    }
    m_changedCount = 0;
    m_unchangedCount = 0;
    // Forgets the time of a commit made under an earlier opening, which could otherwise hold back
    // the first one of this opening.
    m_lastCommitTime = 0;
    m_commitId.Create(0, 0);
    try {
      m_objectPath = source->GetNormalizedPath(path);
    } catch (const TQ::YError&) {
      // A failed normalisation is not fatal: the path as given takes its place. The request below
      // sends the given path in either case.
      m_objectPath = path;
    }
    if (SvcGetGlobalDataEx()->traceEnabled[BACKUP])
      Msg(BACKUP, "Opening backup object %s", TQ::YString(m_objectPath).c_str());
    const uint64_t taskHandle = source->GetOdsTask(path)->GetHandle();
    using Request = _tagSVC_VAM_BACKUP_OBJECT_OPEN;
    TQ::YGuid agentId;
    VamExchange<Request>(
        m_connection, VAMCMD_BACKUP_OBJECT_OPEN,
        [&](TQ::YCommandBuffer<Request>& buffer) {
          // The buffer is sized for the XML before any field is written, and the fields are set
          // through the pointer that the resize returns.
          Request* packet =
              VamResizeWithXml(buffer, offsetof(Request, request.xml), optionsXml.c_str());
          packet->request.taskHandle = taskHandle;
          VamWriteName(packet->request.name, name.c_str());
          packet->request.commitId = commitId;
          VamWritePath(packet->request.path, path, path.GetByteSize());
        },
        [&](TQ::YCommandBuffer<Request>& buffer) {
          const Request* reply = VamReply(buffer, VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH);
          m_objectHandle = reply->reply.objectHandle;
          agentId = reply->reply.commitId;
        });
    // Close leaves the queues aborted or complete, so they are reset and refilled before the
    // threads that wait on them start.
    InitializeQueues();
    m_writeDataThread.Start();
    m_senderThread.Start();
    m_openTime = SvcGetTime();
    // Pieces are pulled at once only if the caller names a commit and the agent holds that same
    // one. A null id keeps the getter off even if the agent's id is null too; the caller then
    // sends file records, and the first Commit turns the getter on.
    if (!commitId.IsNull() && memcmp(&commitId, &agentId, sizeof(_tagGuid)) == 0) {
      m_getterThread.Start();
      m_getterEnabled = 1;
    } else {
      m_getterThread.Stop(true);
      m_getterEnabled = 0;
    }
    return agentId;
  } catch (const TQ::YError& error) {
    try {
      Close(0);
    } catch (const TQ::YError&) {
      // The open's own failure is the one to report.
    }
    Msg(CRITICAL, "Failed to open vam object %s", error.GetSummary().c_str());
    // The inner handler has ended by now, so this rethrows the open's error and not one from
    // Close.
    throw;
  }
}

void YEntOdsVamBackupObject::AdvanceCommitId() {
  _tagGuid value = m_commitId;
  // Steps the fourth word alone, with no carry into the others. If it starts at n, the first
  // commit started goes out as n+1, the second as n+2, and a close after those two as n+3.
  ++value.word[3];
  m_commitId = value;
}

TQ::YGuid YEntOdsVamBackupObject::Close(uint32_t closeCode) {
  if (m_objectHandle == 0) return TQ::YGuid();
  Msg(BACKUP, "Closing backup object ");
  m_getQueue.SetAborted(true);
  m_sendQueue.SetAborted(true);
  // Marked complete, not aborted like the other two queues, before its thread is waited for:
  // writes already queued belong to the backup.
  m_writeQueue.SetComplete(true, false);
  m_writeDataThread.Stop(true);
  // The getter and the sender are only told to stop here; the waits for them follow the close
  // request.
  m_getterThread.Stop(false);
  m_senderThread.Stop(false);
  // Waits for a running commit, so that its request is finished before the close request goes out
  // with the next id.
  m_commitThread.Stop(true);
  AdvanceCommitId();
  using Request = _tagSVC_VAM_BACKUP_OBJECT_CLOSE;
  VamExchange<Request>(m_connection, VAMCMD_BACKUP_OBJECT_CLOSE,
                       [&](TQ::YCommandBuffer<Request>& buffer) {
                         Request* packet = buffer.Resize(VAM_BACKUP_OBJECT_CLOSE_LENGTH);
                         packet->request.closeCode = closeCode;
                         packet->request.objectHandle = m_objectHandle;
                         packet->request.commitId = m_commitId;
                         packet->request.sequenceId = m_highestSequenceId;
                       });
  m_senderThread.Stop(true);
  m_getterThread.Stop(true);
  m_commitThread.Stop(true);
  // A failed last commit would otherwise read as a clean close.
  m_commitThread.CheckRunError();
  m_currentPiece = nullptr;
  return m_commitId;
}

TQ::YGuid YEntOdsVamBackupObject::Commit() {
  Msg(BACKUP, "Client committing");
  // Runs before the interval test, so even a call that ends up not committing first waits for the
  // queued local writes.
  FlushPieceDataQueue();
  if (m_getterEnabled == 0) {
    // The sender must have delivered the file records and ended before the queues are reset, since
    // the reset would drop entries still queued and pull the queues from under a running thread.
    FlushSendQueue();
    InitializeQueues();
    m_getterThread.Start();
    m_senderThread.Start();
    m_getterEnabled = 1;
    m_lastCommitTime = 0;
  }
  const uint64_t now = SvcGetTime();
  // With a last commit at 1000, a call at 1059 sees 59 and returns the current id, while one at
  // 1060 goes on.
  if (now - m_lastCommitTime < COMMIT_INTERVAL_SECONDS) {
    Msg(BACKUP, "Commit time not 1 minute, not committing");
    return m_commitId;
  }
  if (SvcGetGlobalDataEx()->traceEnabled[BACKUP]) {
    Msg(BACKUP, "Waiting for previous commit to complete %s %s", GetQueueStatus().c_str(),
        GetQueueStatus().c_str());
  }
  // A commit still running is not waited for. The id stays as it is, so no two commit requests
  // overlap.
  if (m_commitThread.IsThreadActive()) {
    Msg(BACKUP, "Previous commit thread already active");
    return m_commitId;
  }
  m_commitThread.WaitForCompletion();
  AdvanceCommitId();
  Msg(BACKUP, "Starting commit thread");
  // Picks how far the commit reaches: 1 without a current piece, else that piece's sequence id, or
  // the highest one seen if the piece carries 0. With a highest id of 42 and a current piece
  // numbered 0, the request sends 42.
  uint64_t sequenceId = 1;
  if (m_currentPiece != nullptr) {
    sequenceId = GetPieceSequenceId();
    if (sequenceId == 0) sequenceId = m_highestSequenceId;
  }
  const TQ::YConnection connection(m_commitConnection);
  // The thread works on its own copies of the connection, the id and the sequence id, so it does
  // not read members that the caller's thread changes later.
  const TQ::YGuid commitId(m_commitId);
  m_commitThread.Start([this, connection, commitId, sequenceId] {
    Commit_Request(connection, commitId, sequenceId);
  });
  // The interval counts from the start of a commit, not from its completion.
  m_lastCommitTime = SvcGetTime();
  return m_commitId;
}

void YEntOdsVamBackupObject::Commit_Request(const TQ::YConnection& connection,
                                            const TQ::YGuid& commitId, uint64_t sequenceId) {
  using Request = _tagSVC_VAM_BACKUP_COMMIT;
  VamExchange<Request>(connection, VAMCMD_BACKUP_COMMIT, [&](TQ::YCommandBuffer<Request>& buffer) {
    Request* packet = buffer.Resize(VAM_BACKUP_COMMIT_LENGTH);
    packet->request.objectHandle = m_objectHandle;
    packet->request.commitId = commitId;
    packet->request.sequenceId = sequenceId;
  });
}

void YEntOdsVamBackupObject::AddObjectXml(const TQ::YString& xml) {
  using Request = _tagSVC_VAM_BACKUP_ADD_OBJECT_XML;
  VamExchange<Request>(
      m_sendConnection, VAMCMD_BACKUP_ADD_OBJECT_XML, [&](TQ::YCommandBuffer<Request>& buffer) {
        Request* packet = VamResizeWithXml(buffer, offsetof(Request, request.xml), xml.c_str());
        packet->request.objectHandle = m_objectHandle;
      });
}

// The base's formula: Open sets the open time it measures from.
TQ::YString YEntOdsVamBackupObject::GetEffectiveThroughput() const {
  return YEntOdsVamObject::GetEffectiveThroughput();
}

// Must run while no thread uses the queues. Each entry of the pool goes onto the get queue's free
// list; the send queue starts empty and only receives entries taken from there.
void YEntOdsVamBackupObject::InitializeQueues() {
  m_getQueue.Reset();
  m_sendQueue.Reset();
  m_writeQueue.Reset();
  for (uint32_t i = 0; i < m_bufferCount; ++i)
    m_getQueue.PutFreeEntry(std::make_shared<YEntry>(), true);
  for (uint32_t i = 0; i < WRITE_BUFFER_COUNT; ++i)
    m_writeQueue.PutFreeEntry(
        std::make_shared<TQ::YHeapPtr<unsigned char>>("Vam disk write buffer", 1), true);
  // An entry still held is dropped unsent; the pool above has been filled with new ones.
  m_currentEntry.reset();
  m_currentPiece = nullptr;
}

YEntOdsVamBackupObject::EntryPtr YEntOdsVamBackupObject::GetFreeEntry(ENTRY_TYPE type) {
  // With no free entry left, the wait below depends on the sender returning one. The check first
  // rethrows a thread's failure or restarts a sender that has stopped, as the wait might otherwise
  // never end.
  if (m_getQueue.GetFreeCount() == 0) CheckThreadStatus();
  // Entries come back from the sender, whose failure aborts the queue.
  EntryPtr entry = m_getQueue.GetFreeEntry(true);
  // A recycled entry still carries the type of its former use.
  entry->m_entryType = type;
  return entry;
}

void YEntOdsVamBackupObject::EstablishCurrentEntry(ENTRY_TYPE type) {
  m_currentPiece = nullptr;
  // An entry holds one type only, since the sender chooses its request by it. Asking for another
  // type queues the current entry, which also empties m_currentEntry, so the code below fetches a
  // fresh one; an entry of the same type is kept.
  if (m_currentEntry && m_currentEntry->m_entryType != type) {
    QueueEntryToBeSent(m_currentEntry);
    m_currentPiece = nullptr;
  }
  if (m_currentEntry) return;
  m_currentEntry = GetFreeEntry(type);
  m_currentPiece = nullptr;
}

void YEntOdsVamBackupObject::QueueEntryToBeSent(EntryPtr& entry) {
  m_sendQueue.PutUsedEntry(entry, false);
  // Gives up the caller's reference, so the entry belongs to the sender alone once queued.
  // EstablishCurrentEntry and AddFile rely on finding m_currentEntry empty afterwards.
  entry.reset();
}

void YEntOdsVamBackupObject::AddFile(ENTRY_TYPE type, const TQ::YHeapPtr<unsigned char>& record) {
  // A current entry of another type, such as a batch of answered pieces, is queued ahead of the
  // record.
  EstablishCurrentEntry(type);
  m_currentEntry->Add(record);
  QueueEntryToBeSent(m_currentEntry);
  m_currentPiece = nullptr;
}

void YEntOdsVamBackupObject::AddFileByMetaData(const TQ::YHeapPtr<unsigned char>& record) {
  AddFile(ENTRY_TYPE_FILE_METADATA, record);
}

void YEntOdsVamBackupObject::AddFileByHash(const TQ::YHeapPtr<unsigned char>& record) {
  AddFile(ENTRY_TYPE_FILE_HASH, record);
}

void YEntOdsVamBackupObject::CheckThreadStatus() {
  // Stored errors are rethrown before any restart, so a new run cannot hide why the last one
  // ended.
  m_getterThread.CheckRunError();
  m_senderThread.CheckRunError();
  if (!m_getterThread.IsThreadActive() && m_getterEnabled == 1) m_getterThread.Start();
  if (!m_senderThread.IsThreadActive()) m_senderThread.Start();
}

void YEntOdsVamBackupObject::FlushPieceDataQueue() {
  while (m_writeQueue.GetUsedCount() != 0) {
    // Asked on each pass, because a write thread that failed would leave used buffers behind and
    // this loop would never end.
    m_writeQueue.CheckError();
    SvcDelay(POLL_MS);
  }
}

// --- Queue figures --------------------------------------------------------

uint32_t YEntOdsVamBackupObject::GetObjectQueueUsedPercent() {
  return Percent(GetObjectQueueUsedCount(), GetObjectQueueTotalCount());
}

uint32_t YEntOdsVamBackupObject::GetObjectQueueTotalCount() {
  return m_sendQueue.GetTotalCount() + m_getQueue.GetTotalCount();
}

uint32_t YEntOdsVamBackupObject::GetObjectQueueUsedCount() {
  return m_sendQueue.GetUsedCount() + m_getQueue.GetUsedCount();
}

uint64_t YEntOdsVamBackupObject::GetObjectQueueMemorySize() {
  return m_getQueue.GetAccountedSize(false) + m_sendQueue.GetAccountedSize(false);
}

uint32_t YEntOdsVamBackupObject::GetWriteQueueUsedPercent() {
  return Percent(GetWriteQueueUsedCount(), GetWriteQueueTotalCount());
}

uint32_t YEntOdsVamBackupObject::GetWriteQueueTotalCount() { return m_writeQueue.GetTotalCount(); }

uint32_t YEntOdsVamBackupObject::GetWriteQueueUsedCount() { return m_writeQueue.GetUsedCount(); }

uint64_t YEntOdsVamBackupObject::GetWriteQueueMemorySize() {
  return m_writeQueue.GetAccountedSize(false);
}

// --- Counters -------------------------------------------------------------

uint64_t YEntOdsVamBackupObject::GetCountUnchanged() const {
  return YEntOdsVamObject::GetCountUnchanged() + m_unchangedCount;
}

uint64_t YEntOdsVamBackupObject::GetCurrentUsnEntry() const {
  return static_cast<uint64_t>(Statistics().journalValue);
}

uint64_t YEntOdsVamBackupObject::GetCurrentUsnRangeFirst() const {
  return static_cast<uint64_t>(Statistics().journalFirst);
}

uint64_t YEntOdsVamBackupObject::GetCurrentUsnRangeSecond() const {
  return static_cast<uint64_t>(Statistics().journalSecond);
}

void YEntOdsVamBackupObject::EstablishLastPieceState() {
  if (m_currentPiece == nullptr) return;
  // Keeps the maximum, so a piece that arrives out of order or without a number does not lower it:
  // at 42, ids 40 and 0 change nothing and 43 raises it. Commit falls back on this value and Close
  // sends it.
  m_highestSequenceId = std::max(m_highestSequenceId, GetPieceSequenceId());
}

}  // namespace ODS

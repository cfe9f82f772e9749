#include "ods++/client/y_ent_ods_vam_backup_object.h"

#include <algorithm>

#include "sup/thread/thread.h"

namespace ODS {

YEntOdsVamBackupObject::YEntry::YEntry()
    : TQ::YHeapPtr<unsigned char>("VAM object piece header buffer", 0),
      m_entryType(ENTRY_TYPE_FILE_METADATA) {}

YEntOdsVamBackupObject::YEntry::~YEntry() {}

YEntOdsVamBackupObject::YEntOdsVamBackupObject(uint32_t entryCount)
    : YEntOdsVamObject(entryCount),
      m_getterEnabled(0),
      m_highestSequenceId(0),
      m_senderThread([this] { Send_Thread(&m_senderThread); }, TQ::YString("Vam: Sender thread")),
      m_getterThread([this] { GetPieces_Thread(&m_getterThread); },
                     TQ::YString("Vam: Getter thread")),
      m_sendQueue(QUEUE_MEMORY_LIMIT),
      m_getQueue(QUEUE_MEMORY_LIMIT),
      m_writeQueue(QUEUE_MEMORY_LIMIT),
      m_changedCount(0),
      m_unchangedCount(0) {}

YEntOdsVamBackupObject::~YEntOdsVamBackupObject() { StopThreads(); }

void YEntOdsVamBackupObject::StopThreads() {
  m_senderThread.Stop(false);
  m_getterThread.Stop(false);
  // Their bodies wait inside the queues.
  m_sendQueue.SetAborted(true);
  m_getQueue.SetAborted(true);
  m_writeQueue.SetAborted(true);
  m_senderThread.Stop(true);
  m_getterThread.Stop(true);
}

void YEntOdsVamBackupObject::InitializeQueues() {
  m_getQueue.Reset();
  m_sendQueue.Reset();
  m_writeQueue.Reset();
  for (uint32_t i = 0; i < m_bufferCount; ++i)
    m_getQueue.PutFreeEntry(std::make_shared<YEntry>(), true);
  for (uint32_t i = 0; i < WRITE_BUFFER_COUNT; ++i)
    m_writeQueue.PutFreeEntry(
        std::make_shared<TQ::YHeapPtr<unsigned char>>("Vam disk write buffer", 1), true);
  m_currentEntry.reset();
  m_currentPiece = nullptr;
}

YEntOdsVamBackupObject::EntryPtr YEntOdsVamBackupObject::GetFreeEntry(ENTRY_TYPE type) {
  while (m_getQueue.GetFreeCount() == 0) {
    CheckThreadStatus();
    SvcDelay(POLL_MS);
  }
  EntryPtr entry = m_getQueue.GetFreeEntry(true);
  entry->m_entryType = type;
  return entry;
}

void YEntOdsVamBackupObject::EstablishCurrentEntry(ENTRY_TYPE type) {
  m_currentPiece = nullptr;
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
  entry.reset();
}

void YEntOdsVamBackupObject::AddFile(ENTRY_TYPE type, const TQ::YHeapPtr<unsigned char>& record) {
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
  m_getterThread.CheckRunError();
  m_senderThread.CheckRunError();
  if (!m_getterThread.IsThreadActive() && m_getterEnabled == 1) m_getterThread.Start();
  if (!m_senderThread.IsThreadActive()) m_senderThread.Start();
}

void YEntOdsVamBackupObject::FlushPieceDataQueue() {
  while (m_writeQueue.GetUsedCount() != 0) {
    m_writeQueue.CheckError();
    SvcDelay(POLL_MS);
  }
}

// --- Queue figures --------------------------------------------------------

namespace {

uint32_t Percent(uint32_t used, uint32_t total) {
  return total == 0 ? 0 : static_cast<uint32_t>(uint64_t{used} * 100 / total);
}

}  // namespace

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
  m_highestSequenceId = std::max(m_highestSequenceId, GetPieceSequenceId());
}

}  // namespace ODS

// The caller's piece loop over the pieces buffers the getter brings, the
// answers it leaves in the headers, and the flush of the send queue.
#include <string>

#include "ods++/client/vam_commands.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "sup++/core/y_raise.h"
#include "sup/core/global_data.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamBackupObject";

}  // namespace

bool YEntOdsVamBackupObject::GetNextPiece() {
  EstablishLastPieceState();
  m_currentPiece = m_pieceParser.GetNext<_tagVAM_PIECE_HDR>();
  if (m_currentPiece == nullptr) {
    if (!GetNextPieces()) return false;
    m_currentPiece = m_pieceParser.GetNext<_tagVAM_PIECE_HDR>();
    if (m_currentPiece == nullptr)
      TQ::YRaise(CRITICAL, 5141, 0, __LINE__, kSource, "ODS::YEntOdsVamBackupObject::GetNextPiece");
  }
  if (SvcGetGlobalDataEx()->traceEnabled[VAM_PIECES])
    Msg(VAM_PIECES, "Got next piece %s", GetPieceString().c_str());
  EstablishCurrentPieceState();
  return true;
}

bool YEntOdsVamBackupObject::GetNextPieces() {
  if (m_currentEntry) {
    QueueEntryToBeSent(m_currentEntry);
    m_currentPiece = nullptr;
  }
  try {
    if (m_getQueue.GetUsedCount() == 0) CheckThreadStatus();
    try {
      // Wakes for a batch, for the getter's end and for the sender's
      // failure (which aborts the queue with it).
      m_currentEntry = m_getQueue.GetUsedEntry(true);
    } catch (const TQ::YError& error) {
      if (error.GetCcode() != TQ::YQUEUE_END_OF_DATA) throw;
      // The getter has ended and its batches are taken: its error says why.
      m_getterThread.WaitForCompletion();
      throw;
    }
  } catch (const TQ::YError& error) {
    if (error.GetCcode() == VAM_STATUS_NO_MORE_PIECES) {
      AwaitReturnedEntries();
      return false;
    }
    Msg(CRITICAL, "Error getting next piece %s", error.GetSummary().c_str());
    throw;
  }
  m_currentPiece = nullptr;
  m_pieceParser.Initialize(offsetof(_tagVAM_PIECE_HDR, size), m_currentEntry->GetVoidPtr(),
                           m_currentEntry->Size(true), false);
  return true;
}

void YEntOdsVamBackupObject::AwaitReturnedEntries() {
  // The end of the pieces is the end only once the agent has every answer:
  // a failed return must not read as a complete backup.
  m_senderThread.CheckRunError();
  if (!m_senderThread.IsThreadActive()) m_senderThread.Start();
  m_getQueue.WaitForFreeCount(m_bufferCount);
  m_senderThread.CheckRunError();
}

void YEntOdsVamBackupObject::SkipData() {
  _tagVAM_PIECE_HDR* piece = GetCurrentPiece(VAM_PIECE_TYPE_DATA_HASH);
  piece->skip = 1;
  piece->skippedLength = YVamPieceReader(piece, "ODS::YEntOdsVamBackupObject::SkipData")
                             .Read<uint32_t>(offsetof(_tagVAM_PIECE_DATA_HASH_HDR, cData));
  if (SvcGetGlobalDataEx()->traceEnabled[BACKUP])
    Msg(BACKUP, "Skipping %s", GetPieceString().c_str());
}

void YEntOdsVamBackupObject::FlushSendQueue() {
  Msg(BACKUP, "Flushing send queue");
  if (m_currentEntry && m_currentEntry->m_entryType != ENTRY_TYPE_PIECES) {
    QueueEntryToBeSent(m_currentEntry);
    m_currentPiece = nullptr;
    // Sent once every entry is home; a failed send aborts the queue.
    m_senderThread.CheckRunError();
    m_getQueue.WaitForFreeCount(m_bufferCount);
  }
  m_sendQueue.SetComplete(true, false);
  m_senderThread.WaitForCompletion();
}

TQ::YString YEntOdsVamBackupObject::GetQueueStatus() {
  const std::string status = "Send queue [T:" + std::to_string(m_sendQueue.GetTotalCount()) +
                             " F:" + std::to_string(m_sendQueue.GetFreeCount()) +
                             " U:" + std::to_string(m_sendQueue.GetUsedCount()) +
                             "]Get queue [T: " + std::to_string(m_getQueue.GetTotalCount()) +
                             " F:" + std::to_string(m_getQueue.GetFreeCount()) +
                             " U:" + std::to_string(m_getQueue.GetUsedCount()) + "]";
  return TQ::YString(status.c_str());
}

}  // namespace ODS

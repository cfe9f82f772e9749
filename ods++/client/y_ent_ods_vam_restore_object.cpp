/*
 * Sends the data of a restored object to the agent as numbered pieces and steps through the pieces
 * of its replies. For each stream the caller uses SignalDataBegin, then WriteDataPath for files or
 * WriteDataData for memory, then SignalDataEnd. Paths are collected in groups and pass through
 * m_dataQueue to the data processor thread, which reads and checks each file and submits its piece
 * to the send queue. Data and end pieces built by the caller wait until that queue is drained,
 * which keeps the send queue in sequence order. Later pieces take their group and stream fields
 * from m_dataBegin, the stored begin piece. Replies are read from m_getQueue, one buffer at a
 * time.
 */
#include "ods++/client/y_ent_ods_vam_restore_object.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "ods++/client/vam_commands.h"
#include "sup++/codec/y_kts_hash.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup/core/global_data.h"
#include "sup/file/file_api.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamRestoreObject";

}  // namespace

// No buffers are put into the queues here; InitializeQueues does that, with bufferCount entries
// each for sending and for replies. maxPieceSortCount is the number of paths collected before a
// group goes to the data processor: with 1, each path is handed over at once.
YEntOdsVamRestoreObject::YEntOdsVamRestoreObject(uint32_t bufferCount, uint32_t maxPieceSortCount)
    : YEntOdsVamObject(bufferCount),
      m_sendQueue(QUEUE_MEMORY_LIMIT),
      m_getQueue(QUEUE_MEMORY_LIMIT),
      m_sendThread([this] { SendPieces_Thread(&m_sendThread); },
                   TQ::YString("Data piece send thread")),
      m_getterThread([this] { GetPieces_Thread(&m_getterThread); },
                     TQ::YString("Vam Getter thread")),
      m_dataProcessorThread([this] { DataProcessor_Thread(&m_dataProcessorThread); },
                            TQ::YString("Vam data processor thread")),
      m_dataBegin("Vam restore data begin piece", 0),
      m_nextSequenceId(0),
      m_dataOffset(0),
      m_nextSubGroupId(1),
      m_nextGroupId(1),
      m_maxGroupSortCount(maxPieceSortCount),
      m_newGroup(false),
      m_closeFlags(0) {}

YEntOdsVamRestoreObject::~YEntOdsVamRestoreObject() {
  // The stop flag and both abort marks are set before the first Stop, so that threads waiting on a
  // queue can end. The getter comes last, because waiting for it can last as long as an unanswered
  // request.
  m_stopping.store(true);
  m_dataQueue.SetAborted(true);
  m_sendQueue.SetAborted(true);
  m_sendThread.Stop();
  m_dataProcessorThread.Stop();
  StopGetter();
}

void YEntOdsVamRestoreObject::StopGetter() {
  m_stopping.store(true);
  // The getter may wait for a free reply buffer nobody will return.
  m_getterThread.Stop(false);
  m_getQueue.SetAborted(true);
  // A request the agent does not answer cannot be cut short: the thread
  // and this object go when it ends (at the session's command time-out on
  // a session). Said once the receive time-out has passed.
  const uint32_t start = SvcGetTimeInMilliseconds();
  bool told = false;
  while (m_getterThread.IsThreadActive()) {
    // The message is given once, however long the wait goes on. The loop itself has no time limit
    // and ends only with the thread.
    if (!told && SvcGetTimeInMilliseconds() - start >= SvcGetGlobalDataEx()->inactivityTimeout) {
      Msg(CRITICAL, "Vam restore: the agent has not answered GET_PIECES for %lu ms; waiting for it",
          SvcGetGlobalDataEx()->inactivityTimeout);
      told = true;
    }
    SvcPollingDispatch();
  }
  // The waiting was done by the loop above, where it could be reported; by now the thread is no
  // longer active.
  m_getterThread.Stop();
  // The replies already queued stay readable.
  m_getQueue.SetAborted(false);
}

// Starts with size 0, and whoever fills the buffer resizes it to the piece at hand. The shared
// pointer lets the queue and its current user refer to the same buffer.
YEntOdsVamRestoreObject::PiecePtr YEntOdsVamRestoreObject::NewPieceBuffer() {
  return std::make_shared<TQ::YHeapPtr<_tagVAM_PIECE_HDR>>("Vam restore data piece", 0);
}

// The queues are reset before they are filled, and the numbering restarts with them: sequence
// numbers at 0, groups and subgroups at 1. DATA_GROUP_COUNT limits how many groups of paths can be
// filled or waiting at one time.
void YEntOdsVamRestoreObject::InitializeQueues() {
  m_sendQueue.Reset();
  m_dataQueue.Reset();
  m_getQueue.Reset();
  m_nextSequenceId = 0;
  m_nextGroupId = 1;
  m_nextSubGroupId = 1;
  for (uint32_t i = 0; i < m_bufferCount; ++i) m_sendQueue.PutFreeEntry(NewPieceBuffer(), true);
  for (uint32_t i = 0; i < DATA_GROUP_COUNT; ++i)
    m_dataQueue.PutFreeEntry(std::make_shared<DataInfo>(), true);
  for (uint32_t i = 0; i < m_bufferCount; ++i) m_getQueue.PutFreeEntry(NewPieceBuffer(), true);
}

// The close flags start at 0, so the answer is false until flags with the reboot bit have been
// stored.
bool YEntOdsVamRestoreObject::IsRebootRequired() const {
  return (m_closeFlags & VAM_RESTORE_RESULT_REBOOT) != 0;
}

// --- Building pieces -------------------------------------------------------

YEntOdsVamRestoreObject::PiecePtr YEntOdsVamRestoreObject::TakeSendBuffer(uint32_t size) {
  // Waits for a free buffer, which slows the caller down when sending lags behind. The size must
  // be at least 1, since the last byte is written below.
  PiecePtr piece = m_sendQueue.GetFreeEntry(true);
  piece->Resize(size, false);
  // The data that follows the header is written whole by every builder.
  unsigned char* bytes = static_cast<unsigned char*>(piece->GetVoidPtr());
  // A reused buffer may still hold an earlier piece. The minimum keeps the clearing inside a piece
  // shorter than the data offset; in a longer one the last byte lies beyond the cleared part and
  // is set separately.
  memset(bytes, 0, std::min<uint32_t>(size, DATA_DATA_DATA_OFFSET));
  bytes[size - 1] = 0;
  (*piece)->magic = VAM_PIECE_MAGIC;
  return piece;
}

// Copies group, subgroup and both stream types from the stored begin piece, so SignalDataBegin
// must have run for this stream. Sequence number and flags are left to the caller.
void YEntOdsVamRestoreObject::FillFromDataBegin(_tagVAM_PIECE_HDR* piece, uint32_t type,
                                                uint32_t size) const {
  const _tagVAM_PIECE_HDR& begin = m_dataBegin->header;
  piece->type = type;
  piece->size = size;
  piece->groupId = begin.groupId;
  piece->subGroupId = begin.subGroupId;
  piece->dataType = begin.dataType;
  piece->streamType = begin.streamType;
}

void YEntOdsVamRestoreObject::EstablishCurrentGroup() {
  if (m_currentGroup) return;
  // Waits when all groups are in use, which keeps the caller from running far ahead of the data
  // processor. A group that comes back still holds its old entries, hence the clear.
  m_currentGroup = m_dataQueue.GetFreeEntry(true);
  m_currentGroup->clear();
}

uint32_t YEntOdsVamRestoreObject::SignalDataBegin(VAM_DATA_TYPES dataType, const uint64_t& dataSize,
                                                  uint32_t streamType, uint32_t databaseId,
                                                  const char* streamName) {
  // The data processor reads m_dataBegin and advances m_dataOffset without a lock, so both may
  // change only once its queue is empty. CheckError ends the wait by raising when the thread has
  // failed; otherwise the count might never reach 0.
  while (m_dataQueue.GetUsedCount() != 0) {
    m_dataQueue.CheckError();
    SvcDispatch();
  }
  // Read before the begin piece is cleared, because a stream that continues the group needs the
  // old number.
  const uint32_t previousGroupId = m_dataBegin.Size() != 0 ? m_dataBegin->header.groupId : 0;
  const uint32_t nameSize = streamName ? Utf8bytesz(streamName) : 0;
  m_dataBegin.Resize(sizeof(_tagVAM_PIECE_DATA_BEGIN_HDR) + Utf8bytesz(streamName), false);
  m_dataBegin.Clear();
  m_dataOffset = 0;
  _tagVAM_PIECE_DATA_BEGIN_HDR* begin = m_dataBegin;
  if (streamName) memcpy(begin + 1, streamName, nameSize);
  begin->nameLength = nameSize;
  begin->streamLength = dataSize;
  begin->header.databaseId = databaseId;
  EstablishCurrentGroup();
  // With m_nextGroupId at 3 after a group end, this piece gets the start flag, group 3 and
  // subgroup 1. The next begin piece without a group end in between keeps group 3 and gets
  // subgroup 2.
  if (m_newGroup) {
    begin->header.flags = VAM_PIECE_FLAG_GROUP_START;
    begin->header.groupId = m_nextGroupId++;
    m_newGroup = false;
    m_nextSubGroupId = 1;
  } else {
    begin->header.groupId = previousGroupId;
  }
  begin->header.magic = VAM_PIECE_MAGIC;
  begin->header.size = m_dataBegin.Size();
  begin->header.dataType = dataType;
  begin->header.type = VAM_PIECE_TYPE_DATA_BEGIN;
  begin->header.streamType = streamType;
  begin->header.sequenceId = m_nextSequenceId++;
  begin->header.subGroupId = m_nextSubGroupId++;

  PiecePtr piece = m_sendQueue.GetFreeEntry(true);
  // A copy is sent. The original stays behind as the source for FillFromDataBegin until the next
  // stream begins.
  piece->CopyAndResize(m_dataBegin.GetVoidPtr(), m_dataBegin.Size());
  SubmitToSendQueue(piece);
  // The write and signal methods return the number of replies waiting, so the caller can see when
  // to read them with GetNextPiece.
  return m_getQueue.GetUsedCount();
}

// Only notes the file: reading and hashing happen later on the data processor thread, so the file
// must stay in place and unchanged until the queue is flushed. The sequence number is taken now
// and thus follows the order of the calls.
uint32_t YEntOdsVamRestoreObject::WriteDataPath(const TQ::YString& hash, const TQ::YString& path) {
  Msg(RESTORE, "Writing data at path %s", path.c_str());
  EstablishCurrentGroup();
  PieceInfoPtr info = std::make_shared<PieceInfo>();
  info->m_sequenceId = m_nextSequenceId++;
  info->m_path = path;
  info->m_hash = hash;
  (*m_currentGroup)[info->m_sequenceId] = info;
  // With a limit of 3 the third path hands the group over and takes an empty one, which may wait
  // for the processor. A group below the limit stays here until FlushDataQueue.
  if (m_currentGroup->size() >= m_maxGroupSortCount) {
    Msg(RESTORE, "Max group sort count reached, flushing");
    m_dataQueue.PutUsedEntry(m_currentGroup, false);
    m_currentGroup.reset();
    EstablishCurrentGroup();
  }
  return m_getQueue.GetUsedCount();
}

// Hands over the unfinished group, then waits for the data processor. With wait set it returns 0
// once the queue is drained. Without it, it returns as soon as replies are waiting, with their
// count, and paths may then still be unprocessed.
uint32_t YEntOdsVamRestoreObject::FlushDataQueue(bool wait) {
  Msg(RESTORE, "Flushing data queue");
  if (m_currentGroup && !m_currentGroup->empty()) {
    Msg(RESTORE, "Current sub group has %u entries", static_cast<uint32_t>(m_currentGroup->size()));
    m_dataQueue.PutUsedEntry(m_currentGroup, false);
    m_currentGroup.reset();
  }
  // The body runs at least once, so an error of the data processor is raised here even when
  // nothing is queued.
  do {
    m_dataQueue.CheckError();
    SvcDispatch();
    if (!wait) {
      const uint32_t used = m_getQueue.GetUsedCount();
      if (used != 0) return used;
    }
  } while (m_dataQueue.GetUsedCount() != 0);
  return 0;
}

uint32_t YEntOdsVamRestoreObject::WriteDataData(const TQ::YString& hash,
                                                const TQ::YHeapPtr<unsigned char>& data) {
  const uint32_t length = data.Size();
  Msg(RESTORE, "Writing data of size %u", length);
  // Keeps length plus overhead within 32 bits. Without it the sum could wrap to a small size and
  // the data would be copied past the end of the buffer.
  if (length > UINT32_MAX - DATA_DATA_OVERHEAD)
    TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, "ODS::YEntOdsVamRestoreObject::WriteDataData");
  const TQ::YString actual = TQ::YKtsHash::KtsHash(data.GetVoidPtr(), length);
  // Compared without regard to letter case; the piece carries the computed hash, not the one
  // passed in. Both checks come before a sequence number or buffer is taken, so refused data
  // leaves no gap in the numbering.
  if (Utf8incmp(hash.c_str(), actual.c_str(), Utf8bytesz(actual.c_str())) != 0) {
    const TQ::YString info = "Passed in " + hash + " Actual " + actual;
    TQ::YRaiseInfo(CRITICAL, HASH_MISMATCH, 0, __LINE__, kSource,
                   "ODS::YEntOdsVamRestoreObject::WriteDataData", info.c_str());
  }
  // Paths written earlier hold lower sequence numbers and must reach the send queue before this
  // piece does.
  FlushDataQueue(true);
  PiecePtr piece = TakeSendBuffer(length + DATA_DATA_OVERHEAD);
  FillFromDataBegin(*piece, VAM_PIECE_TYPE_DATA_DATA, length + DATA_DATA_OVERHEAD);
  _tagVAM_PIECE_DATA_DATA_HDR* body = piece->Cast<_tagVAM_PIECE_DATA_DATA_HDR>();
  body->header.sequenceId = m_nextSequenceId++;
  body->cData = length;
  Utf8ncpy(body->dataHash, actual.c_str(), sizeof body->dataHash);
  if (length != 0) piece->Copy(DATA_DATA_DATA_OFFSET, data.GetVoidPtr(), length);
  SubmitToSendQueue(piece);
  return m_getQueue.GetUsedCount();
}

uint32_t YEntOdsVamRestoreObject::SignalDataEnd(bool groupEnd) {
  Msg(RESTORE, groupEnd ? "Signalling group end" : "Signalling data end");
  // The end piece must follow all data of its stream, including files the processor has yet to
  // read.
  FlushDataQueue(true);
  PiecePtr piece = TakeSendBuffer(DATA_END_SIZE);
  FillFromDataBegin(*piece, VAM_PIECE_TYPE_DATA_END, DATA_END_SIZE);
  (*piece)->flags = groupEnd ? uint32_t{VAM_PIECE_FLAG_LAST_STREAM} : 0u;
  (*piece)->sequenceId = m_nextSequenceId++;
  // The group number does not change here. The next SignalDataBegin sees this mark and opens the
  // new group.
  m_newGroup = groupEnd;
  SubmitToSendQueue(piece);
  return m_getQueue.GetUsedCount();
}

// True for exactly three pairs of data type and stream type: 1 with 1, 2 with 0 and 5 with 0.
// Before the first begin piece there is nothing to judge, and the answer is false.
bool YEntOdsVamRestoreObject::IsCurrentDataBeginDeDupeable() const {
  if (m_dataBegin.Size() == 0) return false;
  const uint32_t dataType = m_dataBegin->header.dataType;
  const uint32_t streamType = m_dataBegin->header.streamType;
  if (dataType == 1) return streamType == 1;
  return (dataType == 2 || dataType == 5) && streamType == 0;
}

// --- The data processor ----------------------------------------------------

void YEntOdsVamRestoreObject::ProcessPiece(const PieceInfo& info, TQ::YFile& file) {
  const char* function = "ODS::YEntOdsVamRestoreObject::DataProcessor_Thread";
  // Taken before the try block, so the handler below always has a buffer to give back.
  PiecePtr piece = m_sendQueue.GetFreeEntry(true);
  try {
    Msg(RESTORE, "Processing data info of path %s", info.m_path.c_str());
    file.Open(info.m_path, FILE_MODE_READ | FILE_MODE_SHARE_READ | FILE_MODE_SHARE_WRITE);
    const uint64_t fileLength = file.GetLength();
    // Both the length word and the size word are 32 bits.
    if (fileLength > UINT32_MAX - DATA_DATA_OVERHEAD) {
      const TQ::YString text = "File too long for one piece: " + info.m_path;
      TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, kSource, function, text.c_str());
    }
    const uint32_t length = static_cast<uint32_t>(fileLength);
    piece->Resize(length + DATA_DATA_OVERHEAD, false);
    unsigned char* bytes = static_cast<unsigned char*>(piece->GetVoidPtr());
    memset(bytes, 0, DATA_DATA_DATA_OFFSET);
    bytes[length + DATA_DATA_OVERHEAD - 1] = 0;
    if (length != 0) file.Read(uint64_t{0}, length, bytes + DATA_DATA_DATA_OFFSET);
    _tagVAM_PIECE_DATA_DATA_HDR* body = piece->Cast<_tagVAM_PIECE_DATA_DATA_HDR>();
    body->cData = length;

    // The hash is computed over the bytes already in the piece, so what was checked is exactly
    // what is sent, even if the file changes afterwards.
    const TQ::YString actual = TQ::YKtsHash::KtsHash(bytes + DATA_DATA_DATA_OFFSET, length);
    if (Utf8cmp(info.m_hash.c_str(), actual.c_str()) != 0) {
      TQ::YString text = "Failed to validate hash for data of length " +
                         TQ::YUtil::NumberToString(length) + "   Stated hash " + info.m_hash +
                         "   Actual hash " + actual;
      if (!info.m_path.empty()) text += "   Path " + info.m_path;
      Msg(CRITICAL, "%s", text.c_str());
      TQ::YRaiseInfo(CRITICAL, HASH_MISMATCH, 0, __LINE__, kSource, function, info.m_hash.c_str());
    }
    Msg(RESTORE, "Sending data piece of size %u", length);
    body->header.magic = VAM_PIECE_MAGIC;
    FillFromDataBegin(&body->header, VAM_PIECE_TYPE_DATA_DATA, length + DATA_DATA_OVERHEAD);
    body->header.sequenceId = info.m_sequenceId;
    // Offsets count within the stream: files of 100 and 50 bytes get offsets 0 and 100, and
    // m_dataOffset ends at 150. SignalDataBegin sets it back to 0.
    body->header.offset = m_dataOffset;
    Utf8ncpy(body->dataHash, info.m_hash.c_str(), sizeof body->dataHash);
    m_dataOffset += length;
  } catch (const TQ::YError&) {
    // A failed file must not cost the queue a buffer. It goes back emptied, and the error travels
    // on to DataProcessor_Thread.
    piece->Resize(0, false);
    m_sendQueue.PutFreeEntry(piece, true);
    throw;
  }
  // Stands outside the try block, so that a piece already handed over is not put on the free list
  // too.
  SubmitToSendQueue(piece);
}

void YEntOdsVamRestoreObject::DataProcessor_Thread(TQ::YThread*) {
  TQ::YFile file;
  try {
    // The loop has no normal exit; an error thrown by the queue or by a piece ends it.
    for (;;) {
      const DataInfoPtr group = m_dataQueue.GetUsedEntryRef();
      for (const auto& entry : *group) ProcessPiece(*entry.second, file);
      // Returned only after every piece of the group was submitted. Callers that wait for the used
      // count to reach 0 rely on this to put their own piece behind them.
      m_dataQueue.MoveUsedEntryToFree(group);
    }
  } catch (const TQ::YError& error) {
    // Leaves the error with the queue, where the caller's next CheckError finds it. Without this a
    // flush would go on waiting for a thread that has ended.
    m_dataQueue.Abort(error);
    throw;
  }
}

// --- Replies ---------------------------------------------------------------

bool YEntOdsVamRestoreObject::GetNextPieces() {
  try {
    // The buffer read so far goes back for another reply. Pointers to its pieces, the current
    // piece among them, must not be used after this.
    if (m_currentReply) {
      m_getQueue.PutFreeEntry(m_currentReply, true);
      m_currentReply.reset();
    }
    // Does not wait: false means that no reply is queued right now, and a later call may still
    // find one.
    if (m_getQueue.GetUsedCount() == 0) return false;
    m_currentReply = m_getQueue.GetUsedEntry(true);
    m_currentPiece = nullptr;
    m_pieceParser.Initialize(8, m_currentReply->GetVoidPtr(), m_currentReply->Size(), false);
    return true;
  } catch (const TQ::YError& error) {
    // The agent's end-of-pieces status is a normal finish, so it becomes false like an empty
    // queue. Other errors are logged and passed on.
    if (error.GetCcode() == VAM_STATUS_NO_MORE_PIECES) return false;
    Msg(CRITICAL, "Error getting next piece %s", error.GetSummary().c_str());
    throw;
  }
}

bool YEntOdsVamRestoreObject::GetNextPiece() {
  // Called while the previous piece is still current, before the parser moves on and its buffer
  // can be given back.
  EstablishLastPieceState();
  m_currentPiece = m_pieceParser.GetNext<_tagVAM_PIECE_HDR>();
  if (m_currentPiece == nullptr) {
    if (!GetNextPieces()) return false;
    m_currentPiece = m_pieceParser.GetNext<_tagVAM_PIECE_HDR>();
    // A fresh reply has to hold at least one piece; one without any is an error and not the end of
    // the pieces.
    if (m_currentPiece == nullptr)
      TQ::YRaise(CRITICAL, BAD_REPLY, 0, __LINE__, kSource,
                 "ODS::YEntOdsVamRestoreObject::GetNextPiece");
  }
  Msg(VAM_PIECES, "Got next piece %s", GetPieceString().c_str());
  // Comes after the new piece is in place, since the base class takes the statistics from the
  // current piece.
  EstablishCurrentPieceState();
  return true;
}

// --- Queue figures ---------------------------------------------------------

uint32_t YEntOdsVamRestoreObject::GetObjectQueueUsedPercent() {
  // The object queue of a restore is the send queue. With 8 of 32 buffers in use this gives 25.
  return Percent(GetObjectQueueUsedCount(), GetObjectQueueTotalCount());
}

uint32_t YEntOdsVamRestoreObject::GetObjectQueueTotalCount() { return m_sendQueue.GetTotalCount(); }

uint32_t YEntOdsVamRestoreObject::GetObjectQueueUsedCount() { return m_sendQueue.GetUsedCount(); }

uint64_t YEntOdsVamRestoreObject::GetObjectQueueMemorySize() {
  return m_sendQueue.GetAccountedSize(false);
}

// T, F and U are total, free and used entries. The counts come from separate calls, so while the
// threads work free and used need not add up to the total.
TQ::YString YEntOdsVamRestoreObject::GetQueueStatus() {
  return "Send queue [T:" + TQ::YUtil::NumberToString(m_sendQueue.GetTotalCount()) +
         " F:" + TQ::YUtil::NumberToString(m_sendQueue.GetFreeCount()) +
         " U:" + TQ::YUtil::NumberToString(m_sendQueue.GetUsedCount()) +
         "]Get queue [T: " + TQ::YUtil::NumberToString(m_getQueue.GetTotalCount()) +
         " F:" + TQ::YUtil::NumberToString(m_getQueue.GetFreeCount()) +
         " U:" + TQ::YUtil::NumberToString(m_getQueue.GetUsedCount()) + "]";
}

}  // namespace ODS

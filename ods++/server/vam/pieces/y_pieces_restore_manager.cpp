/*
 * Moves an object's pieces in both directions during a restore: received pieces are copied from
 * the request into one queue, and outgoing ones are drained from the base's store into replies.
 * Taking a piece lends its buffer to the caller, who must either free it or put it back, or the
 * queue loses one entry of its fixed set. Initialize must run first, because it creates the
 * buffers. Ending, cancelling or erroring out touches both stores before the base, so waiters on
 * either side are released.
 */
#include "ods++/server/vam/pieces/y_pieces_restore_manager.h"

#include <cstring>
#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/piece_read.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "YPiecesRestoreManager";

bool IsObjectXml(const _tagVAM_PIECE_HDR* piece) {
  return piece->dataType == VAM_DATA_TYPE_OBJECT &&
         (piece->streamType == VAM_STREAM_TYPE_OBJECT_XML ||
          piece->streamType == VAM_STREAM_TYPE_OBJECT_XML_DIFFERENTIAL);
}

}  // namespace

// The base is constructed before m_incoming, so the m_lock whose address the store keeps already
// exists.
YPiecesRestoreManager::YPiecesRestoreManager()
    : YPiecesManager("YPiecesRestoreManager"), m_incoming(this) {}

YPiecesRestoreManager::~YPiecesRestoreManager() {}

void YPiecesRestoreManager::Initialize(YObjectContextBase* context) {
  YPiecesManager::Initialize(context);
  const uint32_t entryCount =
      context->GetObjectOptionNumber("Pieces", "EntryCount", kIncomingEntryCount);
  const uint32_t maxMemory =
      context->GetObjectOptionNumber("Pieces", "MaxMemory", kIncomingMaxMemory);
  if (TQ::ClassTraceOn(VAM_PIECESM))
    Msg(VAM_PIECESM,
        "%s Initializing pieces restore manager with entry count %s max memory size %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
        TQ::YUtil::NumberToString(entryCount).c_str(),
        TQ::YUtil::NumberToString(maxMemory).c_str());
  // This queue follows the object's options, while the outgoing store below keeps fixed limits.
  m_incoming.SetCapacity(entryCount, maxMemory);
  m_store.SetCapacity(kOutgoingEntryCount, kOutgoingMaxMemory);
}

void YPiecesRestoreManager::EndOfData(const TQ::YError& status) {
  m_store.Abort(status);
  m_incoming.Abort(status);
  YPiecesManager::EndOfData(status);
}

void YPiecesRestoreManager::Cancel() {
  m_store.SetAborted(true);
  m_incoming.SetAborted(true);
  YPiecesManager::Cancel();
}

void YPiecesRestoreManager::UpdateStatistics(bool final) {
  // GetPieces calls this with the lock already held; the mutex counts levels, so locking again is
  // fine.
  TQ::YMutex::YLock lock = m_lock.Lock();
  YPiecesManager::UpdateStatistics(final);
  // The piece is packed: its fields are filled from locals.
  uint32_t percent = 0, used = 0, total = 0;
  // The base has just filled the same piece, so these assignments must follow it for the incoming
  // queue's figures to stand.
  m_incoming.GetUsedPercent(percent, used, total);
  m_statsPiece.storeUsedPercent = percent;
  m_statsPiece.storeUsed = used;
  m_statsPiece.storeTotal = total;
  m_statsPiece.storeMemory = m_incoming.GetAccountedSize(false);
}

void YPiecesRestoreManager::GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply) {
  try {
    YPiecesManager::GetPieces(reply);
  } catch (const TQ::YError& error) {
    // Every other error leaves at once, without statistics.
    if (error.GetCcode() != VAM_STATUS_NO_MORE_PIECES) throw;
    // The end of the data: the final figures go with it, whatever the
    // reply's length.
    TQ::YMutex::YLock lock = m_lock.Lock();
    UpdateStatistics(false);
    m_lastStatsTime = Now();
    const uint32_t length = reply.GetCommandLength();
    // The write address comes from Resize because growing may move the reply. With a reply of 48
    // bytes, the statistics start at byte 48, right behind what was there.
    uint8_t* bytes =
        reinterpret_cast<uint8_t*>(reply.Resize(length + VAM_PIECE_INFO_STATS_SIZE));
    std::memcpy(bytes + length, &m_statsPiece, VAM_PIECE_INFO_STATS_SIZE);
    // Rethrows the caught end-of-data error, so the caller gets both the enlarged reply and the
    // end status.
    throw;
  }
}

void YPiecesRestoreManager::SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) {
  const char* function = "YPiecesRestoreManager::SendPieces";
  TQ::YMutex::YLock lock = m_lock.Lock();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(request.GetCommand());
  const uint32_t length = request.GetCommandLength();
  // Must precede the subtraction below: with a shorter request the unsigned difference would wrap
  // to a huge length.
  if (length < VAM_SEND_PIECES_LENGTH)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                   "Request shorter than its fixed part", VamDriver());
  TQ::YVariableStructureParser pieces =
      ParsePieceRun(bytes + VAM_SEND_PIECES_LENGTH, length - VAM_SEND_PIECES_LENGTH, function);
  // The pieces point into the request's own buffer. AddPiece copies each of them, so the request
  // may shrink only after the loop has finished.
  while (const _tagVAM_PIECE_HDR* piece = pieces.GetNext<const _tagVAM_PIECE_HDR>())
    m_incoming.AddPiece(piece);
  request.Resize(sizeof(_tagSYSCMD_HDR));
}

YPieceEntry YPiecesRestoreManager::GetIncomingPiece() {
  YPieceEntry piece;
  try {
    piece = m_incoming.GetUsedEntry(true);
  } catch (const TQ::YError& error) {
    // The end of the data becomes an empty entry, which lets callers loop until the entry tests
    // false; an abort still arrives as an exception.
    if (error.GetCcode() == TQ::YQUEUE_END_OF_DATA) return YPieceEntry();
    throw;
  }
  if (TQ::ClassTraceOn(VAM_PIECESM))
    Msg(VAM_PIECESM, "%s Got piece from incoming queue %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
        PieceHeaderToString(piece->Cast<_tagVAM_PIECE_HDR>()).c_str());
  return piece;
}

void YPiecesRestoreManager::PutIncomingPiece(const YPieceEntry& piece) {
  if (!piece) return;
  // Traced before the hand-back, since afterwards another thread may already be filling the buffer
  // with a new piece.
  if (TQ::ClassTraceOn(VAM_PIECESM))
    Msg(VAM_PIECESM, "%s Putting piece to incoming queue %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
        PieceHeaderToString(piece->Cast<_tagVAM_PIECE_HDR>()).c_str());
  m_incoming.PutFreeEntry(piece, true);
}

void YPiecesRestoreManager::ReturnIncomingPiece(const YPieceEntry& piece) {
  if (piece) m_incoming.PutUsedEntry(piece, true);
}

void YPiecesRestoreManager::SignalEndOfData() {
  m_incoming.SetComplete(true, false);
  RecordFinalSequenceId();
}

// Pieces are taken until the queue ends or another stream begins. Each one taken is either freed
// or returned, on the error path too, so the queue keeps its full set of buffers.
bool YPiecesRestoreManager::ParseObjectXml(TiXmlDocument& document) {
  TQ::YHeapPtr<char> buffer("Vam xml doc parse buffer");
  while (YPieceEntry piece = GetIncomingPiece()) {
    try {
      const _tagVAM_PIECE_HDR* header = piece->Cast<_tagVAM_PIECE_HDR>();
      if (!IsObjectXml(header)) {
        ReturnIncomingPiece(piece);
        // Leaves the loop before the PutIncomingPiece below, which would otherwise free a piece
        // that is already back in the queue.
        break;
      }
      // Other piece types of the XML stream carry no text here and are just freed.
      if (header->type == VAM_PIECE_TYPE_DATA_DATA) {
        // Has to come before cData is used as a copy length, because that count comes from the
        // piece itself.
        CheckPiece(header, piece->Size());
        const auto* data = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(header);
        // Text split over several pieces is joined in arrival order: 3000 and 1200 bytes make one
        // text of 4200.
        buffer.Add(reinterpret_cast<const uint8_t*>(header) + VAM_PIECE_DATA_DATA_SIZE,
                   data->cData);
      }
    } catch (const TQ::YError&) {
      // The buffer stays the queue's.
      PutIncomingPiece(piece);
      throw;
    }
    PutIncomingPiece(piece);
  }
  // Tested before the NUL is added, as the size would be at least 1 afterwards.
  if (buffer.Size() == 0) return false;
  // The text need not bring its own NUL: the parse stops at this one.
  buffer.Add('\0');
  document.Parse(static_cast<const char*>(buffer));
  return !document.Error();
}

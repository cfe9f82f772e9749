/*
 * Queues copies of pieces in a fixed set of buffers and decides when each may leave. AddPiece
 * fills a free entry and queues it; PopulatePieceReply walks the queue, asks IsPieceFit about each
 * piece, copies the fit ones into the reply and frees their entries. ProcessSkipList feeds the
 * server's answers into two id lists, which release or drop the matching data pieces. The lock is
 * taken again in nested calls, and whatever was checked before a wait in AddPiece must be checked
 * again after it.
 */
#include "ods++/server/vam/pieces/y_pieces_store.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kStoreSource[] = "YPiecesStore";
// Marks a slot in an id list as reusable, so this value cannot serve as an id.
constexpr uint64_t kFreeSlot = ~uint64_t{0};

bool IsType(const _tagVAM_PIECE_HDR* piece, uint32_t type) { return piece->type == type; }

// Such data was never announced by a hash, so it leaves without a request from the server.
bool IsUnhashedData(const _tagVAM_PIECE_HDR* piece) {
  return piece->type == VAM_PIECE_TYPE_DATA_DATA && (piece->flags & VAM_PIECE_FLAG_UNHASHED) != 0;
}

// The data size of a data-hash or data piece; 0 when the piece is too
// short to carry one.
uint32_t DataSize(const _tagVAM_PIECE_HDR* piece) {
  if (piece->size < offsetof(_tagVAM_PIECE_DATA_HASH_HDR, dataHash)) return 0;
  return reinterpret_cast<const _tagVAM_PIECE_DATA_HASH_HDR*>(piece)->cData;
}

// The hash text of a data-hash or data piece, ended within its field;
// empty when the piece is too short to hold the field.
const char* HashField(const _tagVAM_PIECE_HDR* piece) {
  if (piece->size < sizeof(_tagVAM_PIECE_DATA_HASH_HDR)) return "";
  return reinterpret_cast<const _tagVAM_PIECE_DATA_HASH_HDR*>(piece)->dataHash;
}

// Whether two pieces carry the same hash text, without regard to case.
bool SameHash(const _tagVAM_PIECE_HDR* a, const _tagVAM_PIECE_HDR* b) {
  return strncasecmp(HashField(a), HashField(b), VAM_PIECE_HASH_FIELD) == 0;
}

}  // namespace

YPiecesStore::YPiecesStore(YPiecesManager* manager)
    : Base(&manager->m_lock, kDefaultMemoryLimit), m_manager(manager) {}

YPiecesStore::~YPiecesStore() {
  // An exception leaving a destructor would end the process, so a failing Clear is swallowed.
  try {
    Clear();
  } catch (const TQ::YError&) {
  }
  m_idLists.clear();
  SetMemoryFullCallback(nullptr);
}

const _tagVAM_PIECE_HDR* YPiecesStore::Header(const YPieceEntry& entry) {
  return entry->Cast<_tagVAM_PIECE_HDR>();
}

void YPiecesStore::Trace(uint32_t level, const char* text, const _tagVAM_PIECE_HDR* piece) {
  // Tested first so that the header text is not built when the trace class is off.
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s%s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text,
      PieceHeaderToString(piece).c_str());
}

void YPiecesStore::SetCapacity(uint32_t entryCount, uint32_t maxMemory) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  Reset();
  GetAccountedSize(true);
  SetLimit(maxMemory);
  // The entries start without contents; AddPiece sizes each one when it copies a piece in.
  for (uint32_t i = 0; i < entryCount; ++i)
    PutFreeEntry(std::make_shared<YPieceBuffer>("Vam: Store piece entry"), true);
}

void YPiecesStore::AddPiece(const _tagVAM_PIECE_HDR* piece) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  const uint32_t size = piece->size;
  if (size < sizeof(_tagVAM_PIECE_HDR))
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kStoreSource,
                   "YPiecesStore::AddPiece", "Piece shorter than its header", VamDriver());
  // The test favours an entry that already has room, which saves growing another. It can only be a
  // preference, since new entries are empty. The call may wait and give up the lock.
  YPieceEntry entry = GetFreeEntry(
      [size](const YPieceEntry& free) { return free->Size(false) >= size; }, false, true);
  // Checked after the wait above, because the server's answer may have been stored meanwhile. The
  // id is consumed, so it drops one piece only.
  if (IsType(piece, VAM_PIECE_TYPE_DATA_DATA) &&
      FindIdReference(PENDING_SKIP_LIST, piece, piece->sequenceId, true)) {
    Trace(VAM_PIECES, "Detected queued skip, not adding ", piece);
    PutFreeEntry(entry, true);
    // Declined data still counts towards throughput, although it is never queued.
    m_manager->ReportDataThroughput(DataSize(piece));
    return;
  }
  try {
    entry->CopyAndResize(piece, size);
    if (TQ::ClassTraceOn(VAM_PIECES))
      Msg(VAM_PIECES, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
          PieceToString(Header(entry)).c_str());
    if (IsType(piece, VAM_PIECE_TYPE_INFO_FILE_ERROR)) {
      // Runs before the error piece itself is queued; afterwards it would remove that piece too,
      // as both share the group id.
      RemoveDataGroup(piece);
      m_manager->CountFailedFile();
    } else if (IsType(piece, VAM_PIECE_TYPE_INFO_FILE_REMOVED)) {
      m_manager->CountRemovedFile();
    }
  } catch (const TQ::YError&) {
    // The entry stays the store's.
    PutFreeEntry(entry, true);
    throw;
  }
  // Queuing may wait for memory and give up the lock. During that wait an answer can find no
  // queued piece and leave its id in the pending list, hence the second lookup.
  PutUsedEntry(entry, false);
  // An answer may have come while the queue waited for memory.
  if (FindIdReference(PENDING_SKIP_LIST, piece, piece->sequenceId, true)) {
    Trace(VAM_PIECES, "Detected queued skip, moving to free ", piece);
    MoveUsedEntryToFree(entry);
  }
}

// Not a pure test: a true result for hashed data uses up the server's request. Call it only when
// the piece will be taken at once, or restore the request as PutBack does.
bool YPiecesStore::IsPieceFit(const YPieceEntry& entry, const _tagVAM_PIECE_HDR* piece) {
  const uint32_t group = piece->groupId;
  // Looks only at entries queued ahead of this one and only within its group, so groups never hold
  // each other back.
  const auto earlier = [&](const std::function<bool(const _tagVAM_PIECE_HDR*)>& test) {
    return FindUsedEntryIf(
        [&](const YPieceEntry& other) {
          const _tagVAM_PIECE_HDR* queued = Header(other);
          return queued->groupId == group && test(queued);
        },
        entry);
  };
  const auto hashOrder = [&] {
    // The stream's data-begin and the group's earlier data go first.
    const uint32_t subGroup = piece->subGroupId;
    return !earlier([subGroup](const _tagVAM_PIECE_HDR* queued) {
      return IsType(queued, VAM_PIECE_TYPE_DATA_BEGIN) && queued->subGroupId == subGroup;
    }) && !earlier([](const _tagVAM_PIECE_HDR* queued) {
      return IsType(queued, VAM_PIECE_TYPE_DATA_HASH) || IsUnhashedData(queued);
    });
  };
  switch (piece->type) {
    case VAM_PIECE_TYPE_DATA_BEGIN:
      // The piece that opens a group has nothing to wait for.
      if (piece->flags & VAM_PIECE_FLAG_GROUP_START) return true;
      return !earlier([](const _tagVAM_PIECE_HDR* queued) {
        return IsType(queued, VAM_PIECE_TYPE_DATA_BEGIN) ||
               (IsType(queued, VAM_PIECE_TYPE_DATA_END) && queued->dataType == VAM_DATA_TYPE_FILE);
      });
    case VAM_PIECE_TYPE_DATA_END:
      // An end waits for everything of its group. With begin, hash and end of group 7 queued, the
      // end stays while either of the others is ahead of it; a piece of group 8 does not matter.
      return !earlier([](const _tagVAM_PIECE_HDR*) { return true; });
    case VAM_PIECE_TYPE_DATA_HASH:
      return hashOrder();
    case VAM_PIECE_TYPE_DATA_DATA: {
      if (IsUnhashedData(piece)) return hashOrder();
      // Only looked up here, not consumed: the piece may still be held back below and must keep
      // its request for the next try.
      if (!FindIdReference(REQUESTED_DATA_LIST, piece, piece->sequenceId, false)) return false;
      // A content-hash piece of the same data that has not been answered
      // yet goes first.
      const bool announced = FindUsedEntryIf(
          [&](const YPieceEntry& other) {
            const _tagVAM_PIECE_HDR* queued = Header(other);
            // A hash piece without an association names no data piece by sequence id, so the match
            // is made on the hash text.
            return IsType(queued, VAM_PIECE_TYPE_DATA_HASH) &&
                   queued->association == VAM_PIECE_NO_ASSOCIATION && SameHash(queued, piece);
          },
          entry);
      if (announced) return false;
      // The piece is now certain to leave, so its request is used up.
      FindIdReference(REQUESTED_DATA_LIST, piece, piece->sequenceId, true);
      return true;
    }
    default:
      return true;
  }
}

void YPiecesStore::PopulatePieceReply(uint32_t& appended,
                                      TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  const uint64_t limit = m_manager->GetLargeFilePartSize();
  uint64_t total = 0;
  List taken;
  try {
    taken = GetUsedEntriesIf(
        [&](const YPieceEntry& entry) {
          const _tagVAM_PIECE_HDR* piece = Header(entry);
          // Tested before a piece is added, so the total may pass the limit by one piece: with a
          // limit of 1000 and pieces of 600, 500 and 200, the first two go (1100) and the third
          // stays. It must also come before IsPieceFit, which would use up the request of a piece
          // that then stays.
          if (total > limit) {
            Trace(VAM_PIECES, "Skipping piece due to offset ", piece);
            return false;
          }
          if (!IsPieceFit(entry, piece)) return false;
          Trace(VAM_PIECES, "Judged piece as fit ", piece);
          total += piece->size;
          return true;
        },
        true, false);
  } catch (const TQ::YError& error) {
    if (error.GetCcode() != TQ::YQUEUE_END_OF_DATA) throw;
    // Translates the queue's end into the status that callers of GET_PIECES look for.
    TQ::YRaise(VAM_EXC, VAM_STATUS_NO_MORE_PIECES, TQ::YERROR_KIND_STATUS, __LINE__, kStoreSource,
               "YPiecesStore::PopulatePieceReply", VamDriver());
  }
  // Nothing may leave yet; the reply and appended stay as they were.
  if (taken.empty()) return;
  _tagSVC_VAM_GET_PIECES* packet = nullptr;
  try {
    // Summed in 64 bits so that an oversized reply is caught below instead of wrapping. Example: a
    // header of 48, 200 bytes appended earlier and 1100 now give 1348.
    const uint64_t length = sizeof(_tagSYSCMD_HDR) + uint64_t{appended} + total;
    if (length > UINT32_MAX)
      TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kStoreSource,
                     "YPiecesStore::PopulatePieceReply", "Reply longer than a command",
                     VamDriver());
    packet = reply.Resize(static_cast<uint32_t>(length));
  } catch (const TQ::YError&) {
    // The pieces have already left the queue, so without this a failed resize would lose them.
    PutBack(taken);
    throw;
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(packet) + sizeof(_tagSYSCMD_HDR);
  for (const YPieceEntry& entry : taken) {
    const _tagVAM_PIECE_HDR* piece = Header(entry);
    Trace(VAM_PIECES, "Sending header ", piece);
    std::memcpy(bytes + appended, piece, piece->size);
    appended += piece->size;
    // Comes last, because the header and its size must not be read once the buffer can be reused.
    PutFreeEntry(entry, true);
  }
}

void YPiecesStore::PutBack(const List& taken) {
  // Walks backwards because each push goes to the front: for A, B, C it pushes C, B, A, and A is
  // first again.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    const _tagVAM_PIECE_HDR* piece = Header(*it);
    // IsPieceFit consumed this request when the piece was taken; without it the piece would never
    // be judged fit again.
    if (IsType(piece, VAM_PIECE_TYPE_DATA_DATA) && !IsUnhashedData(piece))
      AddIdReference(REQUESTED_DATA_LIST, piece, piece->sequenceId);
    // Straight onto the list: these bytes were counted until a moment ago,
    // so no wait for memory is due.
    UsedList().push_front(*it);
  }
  // The pushes above bypass the queue's own put calls, so the accounted size is brought up to date
  // here.
  GetAccountedSize(true);
}

void YPiecesStore::ProcessSkipList(TQ::YVariableStructureParser& request) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  // Starts from the first record even if the parser has been walked before.
  request.ResetIndex();
  while (const _tagVAM_PIECE_HDR* piece = request.GetNext<const _tagVAM_PIECE_HDR>()) {
    Trace(VAM_PIECES, "Processing skip entry ", piece);
    if (!IsType(piece, VAM_PIECE_TYPE_DATA_HASH)) continue;
    const bool associated = piece->association != VAM_PIECE_NO_ASSOCIATION;
    // The association is the sequence id of the announced data piece. An answer with association
    // 41 and skip 0 puts 41 on the requested list; with any other skip, piece 41 is dropped.
    if (piece->skip == 0 && associated) {
      AddIdReference(REQUESTED_DATA_LIST, piece, piece->association);
      continue;
    }
    if (associated) {
      Trace(VAM_PIECES, "Removing data piece for ", piece);
      RemoveDataSequence(piece);
    }
    // Also reached by answers without an association, which have no data piece to drop.
    m_manager->AddSkippedBytes(piece->skippedLength);
  }
}

void YPiecesStore::RemoveDataSequence(const _tagVAM_PIECE_HDR* hashPiece) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  const uint64_t sequence = hashPiece->association;
  // The search and the note below happen under one lock, so AddPiece cannot queue the piece
  // between them unnoticed.
  const bool found = MoveUsedEntryToFreeIf([&](const YPieceEntry& entry) {
    const _tagVAM_PIECE_HDR* piece = Header(entry);
    if (piece->sequenceId != sequence) {
      Trace(VAM_PIECES, "No match with data sequence ", piece);
      return false;
    }
    Trace(VAM_PIECES, "Found data sequence to remove ", piece);
    // Reported here because the freed entry can be refilled as soon as the lock is released.
    m_manager->ReportDataThroughput(DataSize(piece));
    return true;
  });
  if (found) return;
  Trace(VAM_PIECES, "Queueing sequence id for removal later ", hashPiece);
  AddIdReference(PENDING_SKIP_LIST, hashPiece, sequence);
}

void YPiecesStore::RemoveDataGroup(const _tagVAM_PIECE_HDR* piece) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  const uint32_t group = piece->groupId;
  // Each successful call is followed by another search, until no piece of the group is left.
  while (MoveUsedEntryToFreeIf([&](const YPieceEntry& entry) {
    const _tagVAM_PIECE_HDR* queued = Header(entry);
    if (queued->groupId != group) return false;
    Trace(VAM_PIECES, "Found data group to remove ", queued);
    return true;
  })) {
    if (TQ::ClassTraceOn(VAM_PIECES))
      Msg(VAM_PIECES, "%s Successfully found and removed data pieces",
          TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str());
  }
}

void YPiecesStore::AddIdReference(uint32_t list, const _tagVAM_PIECE_HDR* piece, uint64_t id) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  if (TQ::ClassTraceOn(VAM_PIECES))
    Msg(VAM_PIECES, "%s Adding id type %s %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
        TQ::YUtil::NumberToString(list).c_str(), PieceHeaderToString(piece).c_str());
  // Creates the list on first use. Duplicates are not merged: an id added twice must be consumed
  // twice.
  std::vector<uint64_t>& ids = m_idLists[list];
  for (uint64_t& slot : ids) {
    if (slot == kFreeSlot) {
      slot = id;
      return;
    }
  }
  ids.push_back(id);
}

bool YPiecesStore::FindIdReference(uint32_t list, const _tagVAM_PIECE_HDR* piece, uint64_t id,
                                   bool consume) {
  TQ::YMutex::YLock lock = Mutex()->Lock();
  auto found = m_idLists.find(list);
  if (found == m_idLists.end()) return false;
  for (uint64_t& slot : found->second) {
    // The second test keeps a search for the all-ones value from matching a freed slot.
    if (slot != id || slot == kFreeSlot) continue;
    Trace(VAM_PIECES, "Found id reference  ", piece);
    // The slot is marked rather than erased, so AddIdReference can reuse it and the list does not
    // grow with every id.
    if (consume) slot = kFreeSlot;
    return true;
  }
  return false;
}

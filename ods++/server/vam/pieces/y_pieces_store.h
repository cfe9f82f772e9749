// The queue between the producers of one object's piece stream and the
// backup server: a fixed set of reusable piece buffers under a byte limit,
// the pieces queued in order, and the server's content-hash answers.
//
// A piece is always copied into one of the store's entries, so a producer
// may reuse its buffer as soon as AddPiece returns. A data piece of more
// than 512 bytes stays until the server asks for it (list 0) and is dropped
// when the server declines it, also when the answer comes first (list 1).
// A piece leaves only after the pieces of its group that must precede it.
//
// Locking: every operation runs under the pieces manager's m_lock, which is
// also the queue's lock. AddPiece gives all its levels up while it waits
// for a free entry or for memory; nothing else waits.
//
// Raises TQ::YError: what the queue raises (the stored error of an aborted
// store, 66 when aborted without one); PopulatePieceReply 5118 (VAM_EXC)
// once the store is complete and empty (unless it was also aborted with
// an error, which outranks the end), and the reply's resize failure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_variable_structure_parser.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"

class YPiecesManager;

typedef TQ::YHeapPtr<_tagVAM_PIECE_HDR> YPieceBuffer;
typedef std::shared_ptr<YPieceBuffer> YPieceEntry;

class YPiecesStore : public TQ::YHeapPtrQueue<YPieceEntry> {
 public:
  typedef TQ::YHeapPtrQueue<YPieceEntry> Base;
  enum : uint32_t {
    REQUESTED_DATA_LIST = 0,  // data pieces the server asked for
    PENDING_SKIP_LIST = 1,    // data pieces the server declined before they came
  };
  static constexpr uint64_t kDefaultMemoryLimit = 104857600;

  // On the manager's m_lock; no entries until SetCapacity.
  explicit YPiecesStore(YPiecesManager* manager);
  ~YPiecesStore() override;

  // Empties and resets the queue, then makes entryCount empty entries
  // under a limit of maxMemory bytes. The id lists stay.
  void SetCapacity(uint32_t entryCount, uint32_t maxMemory);
  // Copies the piece (its size word bytes) into a free entry and queues it,
  // unless the server declined it already. May wait (see above).
  void AddPiece(const _tagVAM_PIECE_HDR* piece);
  // Appends the pieces that may go now, in queue order, to the reply at
  // 48 + appended, up to the object's large-file part size (the first fit
  // piece always goes), and adds their bytes to appended. The reply is
  // resized once, and only when a piece was taken. When the resize fails
  // the pieces return to the front of the queue, in their order, and
  // their requests stand again.
  void PopulatePieceReply(uint32_t& appended, TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply);
  // Applies the server's content-hash answers of a SEND_PIECES request.
  // The caller has checked that every record holds a whole piece header.
  void ProcessSkipList(TQ::YVariableStructureParser& request);
  // Drops the queued data piece a declined content-hash piece announces,
  // or remembers its sequence id for AddPiece.
  void RemoveDataSequence(const _tagVAM_PIECE_HDR* hashPiece);
  // Drops every queued piece of the piece's group.
  void RemoveDataGroup(const _tagVAM_PIECE_HDR* piece);
  // Whether the queued entry may leave now (the order rules of its group).
  bool IsPieceFit(const YPieceEntry& entry, const _tagVAM_PIECE_HDR* piece);
  // Stores id in the list's first free slot (all ones), else appends it.
  void AddIdReference(uint32_t list, const _tagVAM_PIECE_HDR* piece, uint64_t id);
  // Whether id is in the list; consume frees its slot.
  bool FindIdReference(uint32_t list, const _tagVAM_PIECE_HDR* piece, uint64_t id, bool consume);

 private:
  static const _tagVAM_PIECE_HDR* Header(const YPieceEntry& entry);
  void Trace(uint32_t level, const char* text, const _tagVAM_PIECE_HDR* piece);
  // Back to the front of the used list in their order, requests restored.
  void PutBack(const List& taken);

  std::map<uint32_t, std::vector<uint64_t>> m_idLists;
  YPiecesManager* m_manager;  // not owned: the manager owns the store
};

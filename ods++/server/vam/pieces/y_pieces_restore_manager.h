// The pieces manager of an object opened for restore. SEND_PIECES copies
// the server's pieces into the incoming queue, a second pieces store whose
// buffers are reused; the object's restore thread and the file restore
// stream take them one by one and hand each buffer back when done with it.
// The object XML, the first stream of the restore stream, is collected
// from the queue on request. Pieces the restore side sends (failed files)
// go out through the outgoing store and GET_PIECES of the base; the last
// GET_PIECES carries a final statistics piece before the end of the data.
//
// Locking: both stores use the base's m_lock as their queue lock. Every
// wait (for a piece, for a free buffer) gives all its levels up.
//
// Raises TQ::YError: SendPieces (CRITICAL, 36) for a piece list that does
// not hold whole pieces with their headers, and what the incoming queue
// raises; GetIncomingPiece what the queue raises but the end of the data
// (the error given to EndOfData, 66 after Cancel); ParseObjectXml the
// same, and (CRITICAL, 36) for an XML piece whose data runs past it;
// GetPieces the base's, and 5118 again after the final statistics piece.
#pragma once

#include <tinyxml.h>

#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "ods++/server/vam/pieces/y_pieces_store.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_command_buffer.h"

class YObjectContextBase;

class YPiecesRestoreManager : public YPiecesManager {
 public:
  // The incoming queue's default size, and the outgoing store's fixed one.
  static constexpr uint32_t kIncomingEntryCount = 50;
  static constexpr uint32_t kIncomingMaxMemory = 52428800;
  static constexpr uint32_t kOutgoingEntryCount = 50;
  static constexpr uint32_t kOutgoingMaxMemory = 10485760;

  YPiecesRestoreManager();
  ~YPiecesRestoreManager() override;

  // Sizes the incoming queue from the options "Pieces" "EntryCount" and
  // "MaxMemory", and the outgoing store. Until then neither has a buffer.
  void Initialize(YObjectContextBase* context) override;
  // Both stores are aborted with status; their waiters wake and raise it.
  void EndOfData(const TQ::YError& status) override;
  // As the base; at the end of the data the reply gets the final
  // statistics piece and 5118 is raised again, the reply kept.
  void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply) override;
  // Checks the whole piece list first, then copies each piece, in order,
  // into the incoming queue (waiting for a free buffer or memory); the
  // reply is the bare header. On a bad list nothing is queued.
  void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) override;
  // Collects the XML stream (data type 0, stream type 1 or 2) from the
  // front of the incoming queue and parses it into document. The first
  // piece of another stream ends the collection and stays first. False
  // when no XML text came or it does not parse. Waits for pieces.
  bool ParseObjectXml(TiXmlDocument& document) override;
  // Marks both stores aborted without an error.
  void Cancel() override;
  // The base's figures, the store fields from the incoming queue.
  void UpdateStatistics(bool final) override;

  // The next received piece, waiting for one; empty once the data has
  // ended and the queue is empty. The caller holds the buffer until it
  // gives it back with PutIncomingPiece or ReturnIncomingPiece.
  YPieceEntry GetIncomingPiece();
  // The buffer is done with: it takes the next received piece.
  void PutIncomingPiece(const YPieceEntry& piece);
  // The piece goes back unprocessed: GetIncomingPiece returns it next.
  void ReturnIncomingPiece(const YPieceEntry& piece);
  // No more pieces will come; a waiting GetIncomingPiece returns empty once
  // the queue has drained.
  void SignalEndOfData();

  YPiecesStore& GetIncomingQueue() { return m_incoming; }

 private:
  YPiecesStore m_incoming;
};

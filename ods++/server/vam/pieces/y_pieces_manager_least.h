// The restore pieces manager as far as the object roads and the data
// commands need it so far: a queue of whole incoming pieces, which
// SEND_PIECES fills.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <memory>

#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/thread/y_queue.h"

class YObjectContextBase;

class YPiecesRestoreManager : public YPiecesManager {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<unsigned char>>;

  YPiecesRestoreManager() : YPiecesManager("YPiecesRestoreManager") {}

  void Initialize(YObjectContextBase* context) { YPiecesManager::Initialize(context); }
  // Takes the object XML that came with the data into document; false when
  // none came (no pieces arrive from a server yet).
  bool ParseObjectXml(TiXmlDocument& document) override { return false; }
  // Where the server's pieces arrive, in order.
  void QueueIncomingPiece(const Piece& piece) { m_incoming.PutUsedEntry(piece, false); }
  // Waits for the next piece; none once the data has ended. After EndOfData
  // it throws that status, after Cancel the queue's 66.
  Piece GetIncomingPiece() {
    try {
      return m_incoming.GetUsedEntry(true);
    } catch (const TQ::YError& error) {
      if (error.GetCcode() == TQ::YQUEUE_END_OF_DATA) return Piece();
      throw;
    }
  }
  // The next queued piece without waiting; none when the queue is empty.
  Piece TakeIncomingPiece() { return m_incoming.PopUsedEntry(true); }
  // The piece is not kept.
  void PutIncomingPiece(const Piece& piece) { ++m_freedCount; }
  // No more pieces will come.
  void SignalEndOfData() { m_incoming.SetComplete(true, false); }
  void EndOfData(const TQ::YError& status) override {
    YPiecesManager::EndOfData(status);
    m_incoming.Abort(status);
  }
  void Cancel() override {
    YPiecesManager::Cancel();
    m_incoming.SetAborted(true);
  }
  // The data commands' side (y_pieces_commands_least.cpp): each piece of
  // the request, walked by its size word and wholly inside the packet, is
  // queued; the reply is the bare header. A piece that runs past the
  // packet, or is shorter than its header, gives 36 (CRITICAL) and leaves
  // the queue as the pieces before it made it.
  void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& view) override;

  uint32_t GetFreedCount() const { return m_freedCount; }
  uint32_t GetQueuedCount() { return m_incoming.GetUsedCount(); }

 private:
  TQ::YQueue<Piece> m_incoming;
  uint32_t m_freedCount = 0;
};

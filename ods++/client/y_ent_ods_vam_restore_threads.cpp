// The restore object's send and getter threads, each on a connection of
// its own to the agent.
#include <cstdint>
#include <cstring>
#include <list>

#include "ods++/client/vam_commands.h"
#include "ods++/client/y_ent_ods_vam_restore_object.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_scope_command.h"

namespace ODS {

void YEntOdsVamRestoreObject::SubmitToSendQueue(const PiecePtr& piece) {
  Msg(VAM_PIECES, "Submitting piece %s", PieceToString(*piece).c_str());
  m_sendQueue.PutUsedEntry(piece, false);
}

void YEntOdsVamRestoreObject::SendPieces_Thread(TQ::YThread*) {
  try {
    TQ::YConnection connection;
    connection.Allocate(m_connection.GetHandle(), TQ::YString("Send thread connection"), 0);
    using Request = _tagSVC_VAM_SEND_PIECES;
    const uint32_t headerSize = offsetof(Request, request.pieces);
    while (m_objectHandle != 0) {
      TQ::YScopeCommand scope(connection, VAM_SERVICE_ID, VAMCMD_SEND_PIECES);
      TQ::YCommandBuffer<Request> buffer(connection);

      // The first piece always goes; a piece that would pass the limit
      // stays at the head of the queue for the next request. It is never
      // taken out and put back: putting it back could wait for queue
      // memory that only this thread frees.
      std::list<PiecePtr> batch{m_sendQueue.GetUsedEntry(true)};
      uint64_t total = batch.front()->Size();
      // The only consumer: a used list seen non-empty stays so.
      while (m_sendQueue.GetUsedCount() != 0) {
        bool head = true;
        PiecePtr next = m_sendQueue.GetUsedEntry(
            [&](const PiecePtr& piece) {
              const bool fits = head && total + piece->Size() <= SEND_BATCH_LIMIT;
              head = false;
              return fits;
            },
            true, false);
        if (!next) break;
        total += next->Size();
        batch.push_back(next);
      }

      // The command length is 32 bits.
      if (headerSize + total > UINT32_MAX)
        TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "ods++\\client\\YEntOdsVamRestoreObject",
                       "ODS::YEntOdsVamRestoreObject::SendPieces_Thread",
                       "Piece too long for one request");
      // Sized once for the whole batch: growing it piece by piece would
      // copy the request again at every piece.
      Request* packet = buffer.Resize(headerSize + static_cast<uint32_t>(total));
      packet->request.objectHandle = m_objectHandle;
      uint32_t offset = headerSize;
      for (const PiecePtr& piece : batch) {
        const uint32_t size = piece->Size();
        memcpy(reinterpret_cast<unsigned char*>(packet) + offset, piece->GetVoidPtr(), size);
        offset += size;
        Msg(VAM_PIECES, "Sending piece %s", PieceToString(*piece).c_str());
        piece->Resize(SENT_BUFFER_SIZE, true);
      }
      connection.SubmitRequest(0, 0);
      m_sendQueue.PutFreeEntries(batch, true);
    }
  } catch (const TQ::YError& error) {
    m_sendQueue.Abort(error);
    throw;
  }
}

void YEntOdsVamRestoreObject::GetPieces_Thread(TQ::YThread*) {
  TQ::YConnection connection;
  connection.Allocate(m_connection.GetHandle(), TQ::YString("Get pieces connection"), 0);
  using Request = _tagSVC_VAM_GET_PIECES;
  const uint32_t headerSize = offsetof(Request, reply.pieces);
  while (m_objectHandle != 0 && !m_stopping.load()) {
    TQ::YScopeCommand scope(connection, VAM_SERVICE_ID, VAMCMD_GET_PIECES);
    TQ::YCommandBuffer<Request> buffer(connection);
    buffer.Resize(sizeof(Request))->request.objectHandle = m_objectHandle;
    TQ::YError held;
    bool failed = false;
    try {
      connection.SubmitRequest(0, 0);
    } catch (const TQ::YError& error) {
      held = error;
      failed = true;
    }
    // Only a reply of the agent carries pieces: after a lost connection
    // the packet still holds the request.
    const Request* packet = buffer.GetCommand();
    const uint32_t length = packet->header.commandLength;
    if (length > headerSize && (!failed || packet->header.ccode != 0)) {
      PiecePtr reply = m_getQueue.GetFreeEntry(true);
      reply->CopyAndResize(packet->reply.pieces, length - headerSize);
      m_getQueue.PutUsedEntry(reply, false);
    }
    if (failed) throw held;
  }
}

}  // namespace ODS

// Support command 24: one record per session of this process. Only the
// requester's own session shows its session ids: a repair finds a session
// by the client's id alone, so listing them would let any peer take over
// another peer's session.
#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/service/support_commands.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

struct SessionList {
  uint64_t connection;
  uint64_t requester;  // the requesting connection's session; 0: none
  uint32_t count;
  uint32_t status;
  uint64_t now;
};

void Describe(const _tagSYSSES* ses, bool own, uint64_t now, _tagSVC_SYS_SESSION_INFO* record) {
  std::memset(record, 0, sizeof(*record));
  if (own) {
    record->sessionId = ses->sessionId;
    record->peerSessionId = ses->peerSessionId;
  }
  record->creationTime = ses->creationTime;
  record->session = ses->handle;
  std::memcpy(record->peerHostName, ses->peerHostName, sizeof(record->peerHostName));
  record->peerHostName[sizeof(record->peerHostName) - 1] = 0;
  record->address = ses->address;
  record->peerNodeId = ses->peerNodeId;
  record->peerMode = ses->peerMode;
  record->health = ses->health;
  record->type = ses->type;
  record->bytesSent = ses->bytesSent;
  record->bytesReceived = ses->bytesReceived;
  record->outgoingCount = ses->outgoingCount;
  record->incomingCount = ses->incomingCount;
  record->repairCount = __atomic_load_n(&ses->repairCount, __ATOMIC_SEQ_CST);
  const uint64_t idle = ses->idleSince;
  record->idleSeconds = idle != 0 && now > idle ? static_cast<uint32_t>(now - idle) : 0;
}

uint32_t AppendSession(_tagSYSSES* ses, void* context) {
  SessionList* list = static_cast<SessionList*>(context);
  _tagSYSCMD_HDR* packet = nullptr;
  const uint32_t length = SVC_SUP_SESSION_LIST_HEAD + SVC_SUP_SESSION_RECORD * (list->count + 1);
  list->status =
      SvcResizeConnectionBuffer_Trace(__FILE__, __LINE__, list->connection, 0, length, &packet);
  if (list->status != SVC_OK) return 1;
  auto* reply = reinterpret_cast<_tagSVC_SYS_SESSION_LIST*>(packet);
  Describe(ses, ses->handle == list->requester, list->now, &reply->records[list->count]);
  list->count++;
  return 0;
}

}  // namespace

uint32_t PrvGetSessionInfoService(_tagSYSINS*, uint64_t connection, uint32_t,
                                  _tagSYSCMD_HDR* packet) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  SessionList list = {connection, 0, 0, SVC_OK, SvcGetTime()};
  SvcGetConnectionSession(connection, &list.requester);
  PrvForEachSession(AppendSession, &list);
  // A failed growth keeps what was copied so far and reports the failure.
  const uint32_t length = SVC_SUP_SESSION_LIST_HEAD + SVC_SUP_SESSION_RECORD * list.count;
  uint32_t status = SvcResizeConnectionBufferAndSetCommandLength_Trace(
      __FILE__, __LINE__, connection, 0, length, &packet);
  if (status != SVC_OK) return status;
  reinterpret_cast<_tagSVC_SYS_SESSION_LIST*>(packet)->count = list.count;
  if (list.status != SVC_OK)
    Msg(SUP_EXC, "Sup: Session list stopped after %lu sessions (%e)", list.count, list.status);
  return list.status;
}

/*
 * Runs single operations against a service over a connection: ping, a bare command, node identity,
 * trace levels, a throughput test and a file download. PeerOpen gives the handle that these take
 * and PeerClose gives it up, while PeerCatalogLogin makes and releases a context of its own. Where
 * the class layer throws, the exception's code becomes the returned status.
 */
#include "peer/peer_client.h"

#include <chrono>

#include "dtb/client/context.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_connection.h"
#include "sup++/net/y_connection_test.h"
#include "sup++/util/util_message_mask.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/node_identity_service.h"
#include "sup/service/service_control.h"
#include "sup/thread/work_pool.h"

uint32_t PeerOpen(const char* target, uint64_t* conn) {
  return SvcAllocateConnectionByString(target, "ktspeer", 0, conn);
}

uint32_t PeerPing(uint64_t conn, double* roundTripMs) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status = SvcPing(conn);
  const auto end = std::chrono::steady_clock::now();
  // Set for a failed ping too, so the time means something only when the status is good.
  if (roundTripMs) *roundTripMs = std::chrono::duration<double, std::milli>(end - start).count();
  return status;
}

uint32_t PeerCommand(uint64_t conn, uint32_t serviceId, uint32_t commandId) {
  _tagSYSCMD_HDR* packet = nullptr;
  // The command consists of its header alone, with no parameters after it.
  uint32_t status = SvcAllocateCommand(conn, serviceId, commandId, sizeof(_tagSYSCMD_HDR), &packet);
  if (status != SVC_OK) return status;
  status = SvcSubmitRequest(conn, &packet);
  // Reached after a failed submit as well, so an allocated command does not stay with the
  // connection.
  SvcReleaseCommand(conn);
  return status;
}

uint32_t PeerNode(uint64_t conn, std::string* name, _tagGuid* id) {
  // Zeroed, so that the name comes out empty if the call writes nothing.
  char text[257] = {};
  const uint32_t status = SvcGetRemoteNodeObjectId(conn, id, sizeof text, text);
  if (name) *name = text;
  return status;
}

uint32_t PeerTrace(uint64_t conn, const std::string* levels, std::string* enabled) {
  try {
    // Setting comes before reading, so enabled shows the levels as they are after the change.
    // Either pointer may be null to leave out its step.
    if (levels) TQ::YUtil::SetMessageMaskEx(conn, levels->c_str());
    if (enabled) *enabled = TQ::YUtil::GetMessageMaskEx(conn).c_str();
    return SVC_OK;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
}

uint32_t PeerBench(uint64_t conn, uint32_t size, uint32_t seconds, double* kibPerSecond) {
  try {
    TQ::YConnection connection(conn);
    TQ::YConnectionTest test(connection);
    test.Start(false, size, seconds);
    test.Stop();
    // Throws if the test failed, before the throughput is read, so kibPerSecond is then left
    // alone.
    test.CheckError();
    if (kibPerSecond) *kibPerSecond = test.GetThroughput();
    return SVC_OK;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
}

uint32_t PeerGet(uint64_t conn, uint32_t index, const char* path, std::string* content) {
  constexpr uint32_t kChunk = 64 * 1024;
  constexpr uint32_t kReadShareBoth = 13;
  uint64_t file = 0;
  uint32_t status = SvcOpenFileEx(conn, index, path, kReadShareBoth, &file);
  if (status != SVC_OK) return status;
  content->clear();
  std::string chunk(kChunk, '\0');
  for (;;) {
    // The call replaces count with the bytes it read, so it is set again each time round. The
    // content's size serves as the next offset: with full reads, a file of 150000 bytes comes as
    // 65536, 65536 and 18928 bytes, then 0 ends the loop.
    uint32_t count = kChunk;
    status = SvcReadFileEx(file, content->size(), &count, &chunk[0]);
    if (status != SVC_OK || count == 0) break;
    content->append(chunk, 0, count);
  }
  const uint32_t closed = SvcCloseFile(file);
  return status != SVC_OK ? status : closed;
}

uint32_t PeerClose(uint64_t conn) {
  uint64_t work = 0;
  uint32_t status = SvcReleaseConnectionDetached(conn, &work);
  // The release can go on as work in the background; waiting for it makes its outcome the returned
  // status.
  if (status == SVC_OK && work != 0) status = SvcWaitForWorkToComplete(&work);
  return status;
}

uint32_t PeerCatalogLogin(const char* target, const char* user, const char* password,
                          _tagGuid* userId) {
  uint64_t context = 0;
  uint32_t status = EntAllocateContext(&context);
  if (status != SVC_OK) return status;
  status = EntLoginEx(context, target, user, password, 0);
  _tagENTCTX* record = nullptr;
  if (status == SVC_OK &&
      (status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record)) == SVC_OK) {
    *userId = record->loginId;
    // The record is handed back before the context is released below, and the id is copied out
    // while the pointer is still held.
    SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
  }
  EntReleaseContext(context);
  return status;
}

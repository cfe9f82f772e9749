/*
 * Serves the commands that allocate, open, close and release an object. PrvObjectCommand tests the
 * length, the sub-request and the sender before it acts, and its branches all meet at the end,
 * where the reply's handle and length are set.
 */
#include <cstring>

#include "dtb/client/path.h"
#include "ods/client/ods_commands.h"
#include "ods/service/command_table.h"
#include "ods/service/objects.h"
#include "ods/service/sender_check.h"
#include "sup/net/command_packet.h"

namespace {

// Request lengths needed before a field may be read. A 56-byte request has a sub-request but no
// whole handle, so only allocation looks further at it, and that needs 68.
enum : uint32_t {
  kSubRequestEnd = 52,
  kHandleEnd = 60,
  kTaskEnd = 68,
  kCloseEnd = 76,
};

uint32_t Allocate(uint64_t connection, const _tagSVC_ODS_OBJECT* packet, uint32_t length,
                  uint64_t* handle) {
  if (length < kTaskEnd) return 36;
  const uint64_t task = packet->request.taskHandle;
  // Task handle 0 skips the sender check and is passed on as it is.
  if (task) {
    if (uint32_t status = PrvCheckSender(ODS_TASK_HANDLE_TYPE, task, connection)) return status;
  }
  return PrvAllocateObject(connection, task, handle);
}

uint32_t Open(const _tagSVC_ODS_OBJECT* packet, uint32_t length, uint64_t handle) {
  if (length < ODS_OBJECT_LENGTH + sizeof(_tagDTBPATH_HDR)) return 36;
  uint32_t available = length - ODS_OBJECT_LENGTH;
  // Limits the path check to the object's path field: 5000 bytes after the fixed part count as
  // 4096.
  if (available > ODS_OBJECT_PATH_SIZE) available = ODS_OBJECT_PATH_SIZE;
  if (PrvEntCheckPath(&packet->request.path, available) != 0) return 36;
  return PrvOpenObject(handle, &packet->request.path, packet->request.mode, packet->request.flags,
                       packet->request.compression, packet->request.option);
}

}  // namespace

uint32_t PrvObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* header) {
  auto* packet = reinterpret_cast<_tagSVC_ODS_OBJECT*>(header);
  uint32_t status = 36;
  // A field that did not fully arrive reads as 0.
  uint64_t handle = length >= kHandleEnd ? packet->request.objectHandle : 0;
  const uint32_t subRequest = length >= kSubRequestEnd ? packet->request.subRequest : 0;
  if (length < kSubRequestEnd) {
    status = 36;
  } else if (subRequest == ODS_OBJECT_ALLOCATE) {
    // Drops any handle the request carried, so a refused allocation answers 0.
    handle = 0;
    status = Allocate(connection, packet, length, &handle);
  } else if (subRequest < ODS_OBJECT_OPEN || subRequest > ODS_OBJECT_RELEASE) {
    status = 3;
  } else if (length < kHandleEnd) {
    status = 36;
  } else if ((status = PrvCheckObjectSender(handle, connection)) != 0) {
  } else if (subRequest == ODS_OBJECT_OPEN) {
    // Reached only when the sender check gave 0; a refusal stays in status and its empty branch
    // skips the work.
    status = Open(packet, length, handle);
  } else if (subRequest == ODS_OBJECT_CLOSE) {
    status = length < kCloseEnd ? 36 : PrvCloseObject(handle, packet->request.flags);
  } else {
    status = PrvReleaseObject(handle);
  }
  // Request and reply share the packet, which is why handle and subRequest were copied out first.
  if (subRequest == ODS_OBJECT_ALLOCATE) packet->reply.objectHandle = handle;
  if (subRequest == ODS_OBJECT_RELEASE) packet->reply.objectHandle = 0;
  SvcSetCommandLength(header, ODS_OBJECT_LENGTH);
  return status;
}

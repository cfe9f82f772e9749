/*
 * Sends the four sub-requests of the object command, one exchange each, through PrvOdsCall. A
 * callback fills the request, and allocate adds a second one that reads the reply. The handle that
 * allocate returns is what open, close and release name the stream by.
 */
#include "ods/client/object_calls.h"

#include <cstring>

#include "dtb/client/path.h"
#include "ods/client/ods_frame.h"
#include "sup/core/status.h"

namespace {

// Every sub-request zeroes the words it does not use but +80, which the
// service never reads.
void FillObject(_tagSVC_ODS_OBJECT* p, uint32_t subRequest, uint64_t object) {
  // This overwrites all the optional fields, so callers must set their own values after it, not
  // before.
  p->request.subRequest = subRequest;
  p->request.objectHandle = object;
  p->request.taskHandle = 0;
  p->request.mode = 0;
  p->request.flags = 0;
  p->request.compression = 0;
  p->request.option = 0;
}

}  // namespace

uint32_t EntOdsAllocateObject(uint64_t connection, uint64_t task, uint64_t* object) {
  if (!object) return SVC_BAD_ARGUMENT;
  // The minimum reply length is 52 + 8 = 60 bytes, enough to cover the handle that the second
  // callback reads.
  return PrvOdsCall<_tagSVC_ODS_OBJECT>(
      connection, ODSCMD_OBJECT, ODS_OBJECT_LENGTH,
      offsetof(_tagSVC_ODS_OBJECT, reply.objectHandle) + sizeof(uint64_t),
      [&](_tagSVC_ODS_OBJECT* p) {
        FillObject(p, ODS_OBJECT_ALLOCATE, 0);
        p->request.taskHandle = task;
      },
      [&](const _tagSVC_ODS_OBJECT* p) { *object = p->reply.objectHandle; });
}

uint32_t EntOdsOpenObject(uint64_t connection, uint64_t object, uint32_t mode, uint32_t flags,
                          uint32_t compression, uint32_t option, const _tagDTBPATH_HDR* path) {
  uint32_t length = 0;
  // The path is measured before a command is started, so a path the helper refuses returns its
  // status with nothing sent.
  uint32_t status = PrvOdsPathRequestLength(ODS_OBJECT_LENGTH, path, &length);
  if (status != 0) return status;
  return PrvOdsCall<_tagSVC_ODS_OBJECT>(connection, ODSCMD_OBJECT, length,
                                        [&](_tagSVC_ODS_OBJECT* p) {
                                          FillObject(p, ODS_OBJECT_OPEN, object);
                                          p->request.mode = mode;
                                          p->request.flags = flags;
                                          p->request.compression = compression;
                                          p->request.option = option;
                                          // The path goes in at offset 88, behind the fixed
                                          // fields, and needs the room that the computed length
                                          // reserved for it.
                                          memcpy(&p->request.path, path, EntGetPathLength(path));
                                        });
}

uint32_t EntOdsCloseObject(uint64_t connection, uint64_t object, uint32_t flags) {
  // A close is sent with 89 bytes, one more than the fixed fields take, unlike allocate and
  // release with 88.
  return PrvOdsCall<_tagSVC_ODS_OBJECT>(connection, ODSCMD_OBJECT, ODS_OBJECT_CLOSE_LENGTH,
                                        [&](_tagSVC_ODS_OBJECT* p) {
                                          FillObject(p, ODS_OBJECT_CLOSE, object);
                                          p->request.flags = flags;
                                        });
}

uint32_t EntOdsReleaseObject(uint64_t connection, uint64_t object) {
  return PrvOdsCall<_tagSVC_ODS_OBJECT>(
      connection, ODSCMD_OBJECT, ODS_OBJECT_LENGTH,
      [&](_tagSVC_ODS_OBJECT* p) { FillObject(p, ODS_OBJECT_RELEASE, object); });
}

/*
 * Turns a parent, a class and a name into stored catalog records. DtbClsAddSimpleObject and
 * DtbClsAddDtbPath build an object and pass it to DtbClsAddObject, which settles the parent and
 * class, works on a private copy and calls Attempt until a name is free or retrying does not
 * apply. Attempt runs the class's add operation or, for links, PrvDefaultAddObject directly. The
 * _tagDTBADDOBJOP block carries the request, the copy and the new id through these steps.
 */
#include "dtb/service/add_object.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/service/find_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_update.h"
#include "dtb/service/redirection.h"
#include "dtb/service/well_known_objects.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_string.h"
#include "sup/trace/message_text.h"

namespace {

enum : uint32_t { kNetworkFixedId = DTB_FIXED_ROOT + 2 };

// Links bypass both the overlay lookup and the class's operation. On an overlay request an
// existing match is reported as 62 with its id, 64 means nothing was found and the add goes on,
// and any other status ends the attempt. A class without an add operation gives 3.
uint32_t Attempt(_tagDTBADDOBJOP* op) {
  _tagDTBOBJECT* object = op->object;
  if (object->flags & DTB_OBJ_LINK) return PrvDefaultAddObject(op);
  if (PrvIsOverlayRequest(op->request)) {
    _tagGuid found;
    uint32_t status = DtbClsFindObjectEx(op->request, &op->parentId, object->name, object->classId,
                                         DTB_FIND_VIEW_CURSOR, &found);
    if (status == 0) {
      *op->newId = found;
      return 62;
    }
    if (status != 64) return status;
  }
  DTB_CLASS_OPERATION add = op->descriptor->operations[DTB_OP_ADD_OBJECT - 1];
  return add ? add(op) : 3;
}

}  // namespace

// Creating with no object flags under a class flagged only DTB_CLASS_NOT_DELETED gives 0x30008;
// with DTB_OBJ_STAMPED set, the 0x30000 is not added.
uint32_t PrvRecordFlags(uint32_t objectFlags, uint32_t classFlags, bool creating) {
  uint32_t flags = objectFlags & DTB_RECORD_FLAG_MASK;
  if (creating && !(objectFlags & DTB_OBJ_STAMPED)) flags |= 0x30000;
  if (classFlags & DTB_CLASS_NOT_DELETED) flags |= 0x8;
  if (classFlags & DTB_CLASS_RECORD_FLAG_2) flags |= 0x2;
  if (classFlags & DTB_CLASS_NOT_COPIED) flags |= 0x4;
  return flags;
}

uint32_t DtbClsAddObject(_tagDTBREQUEST* request, const _tagGuid* parentId, uint32_t options,
                         _tagDTBOBJECT* object, _tagGuid* newId) {
  _tagGuid id;
  EntInvalidateObjectId(&id);
  _tagGuid parent = *parentId;
  uint32_t status = DtbClsNormalizeObjectId(request, &parent, options);
  _tagDTBCLASS* descriptor = nullptr;
  if (status == 0 && DtbClsGetClass(object->classId, &descriptor) != 0)
    status = DTB_STATUS_NO_CLASS;
  if (status == 0 && (descriptor->flags & DTB_CLASS_ABSTRACT)) status = DTB_STATUS_ABSTRACT_CLASS;
  if (status != 0) {
    if (newId) *newId = id;
    return status;
  }
  // Work on a copy with room for the numbered names of the retries.
  _tagDTBOBJECT_WHOLE whole = {};
  memcpy(&whole, object, DTB_OBJECT_FIXED_LENGTH);
  strncpy(whole.object.name, object->name, DTB_MAX_TEXT);
  char requested[DTB_RETRY_NAME_SIZE] = {};
  // Each retry is built from this saved name, not from the previous attempt, so the numbers do not
  // pile up.
  if (options & DTB_ADD_RENAME) {
    strncpy(requested, whole.object.name, sizeof(requested) - 1);
    SvcTruncate(sizeof(requested), requested);
  }
  DtbClsCheckObject(request, descriptor, &whole.object);
  whole.object.parentId = parent;
  status = DtbClsPushRedirectionEntry(request, DTB_REDIRECT_ADDITION, &parent, nullptr,
                                      object->classId, whole.object.name);
  if (status == 0) {
    _tagDTBADDOBJOP op = {request, options, descriptor, &whole.object, parent, &id};
    // With DTB_ADD_RENAME and the fallback format, a taken "Name" is tried next as "Name (1)",
    // then as "Name (2)". An overlay request does not retry, and a status other than 62 ends the
    // loop.
    for (uint32_t attempt = 1;; ++attempt) {
      status = Attempt(&op);
      if (status != 62 || !(options & DTB_ADD_RENAME) || PrvIsOverlayRequest(request)) break;
      const char* format = SvcGetMessagePtr(DTB_MESSAGE_NUMBERED_NAME);
      Txtsprintf(whole.object.name, format ? format : "%s (%lu)", requested, attempt);
    }
    // The redirection entry stays only for an object that was added; if the push itself failed
    // there is nothing to pop.
    if (status != 0) DtbClsPopRedirectionEntry(request);
  }
  if (status == 0) {
    whole.object.objectId = id;
    whole.object.serialNumber = id.word[2];
  }
  memcpy(object, &whole, DTB_OBJECT_FIXED_LENGTH);
  if (newId) *newId = id;
  return status;
}

uint32_t DtbClsAddSimpleObject(_tagDTBREQUEST* request, const _tagGuid* parentId, uint32_t options,
                               uint32_t classId, uint32_t flags, const char* name,
                               _tagGuid* newId) {
  _tagDTBOBJECT_WHOLE whole = {};
  whole.object.classId = classId;
  whole.object.flags = flags | ((options & DTB_ADD_HIDDEN) ? DTB_OBJ_HIDDEN : 0);
  strncpy(whole.object.name, name, DTB_MAX_TEXT);
  return DtbClsAddObject(request, parentId, options, &whole.object, newId);
}

uint32_t DtbClsAddDtbPath(_tagDTBREQUEST* request, const _tagDTBPATH_HDR* path, uint32_t index,
                          const _tagGuid* parentId, const uint64_t* size, _tagGuid* newId) {
  _tagGuid parent;
  if (parentId)
    parent = *parentId;
  else
    EntGetFixedObjectId(kNetworkFixedId, &parent);
  _tagGuid reached;
  EntInvalidateObjectId(&reached);
  uint32_t status = 0;
  // Each id becomes the next parent, so index 1 of a three-part path adds parts 1 and 2, and only
  // part 2 gets the size. If index is not below the count, nothing is added and *newId is invalid
  // with status 0.
  for (uint32_t i = index; i < path->count; ++i) {
    _tagDTBCOMP component;
    if ((status = EntGetPathComponent(path, i, &component)) != 0) break;
    _tagDTBOBJECT_WHOLE whole = {};
    whole.object.classId = component.classId;
    whole.object.nameType = component.nameType;
    whole.object.subClassId = component.subClassId;
    strncpy(whole.object.name, component.name, DTB_COMP_NAME_SIZE - 1);
    if (size && i + 1 == path->count) whole.object.size = *size;
    _tagGuid id;
    status = DtbClsAddObject(request, &parent, 0, &whole.object, &id);
    if (status != 0 && status != 62) break;
    status = 0;
    parent = reached = id;
  }
  if (newId) *newId = reached;
  return status;
}

uint32_t PrvDefaultAddObject(void* block) {
  _tagDTBADDOBJOP* op = static_cast<_tagDTBADDOBJOP*>(block);
  _tagDTBOBJECT* object = op->object;
  const uint32_t recordFlags = PrvRecordFlags(object->flags, op->descriptor->flags, true);
  uint32_t status =
      PrvStoreObjectRecords(op->request, object, object->name, recordFlags, op->newId);
  if (status == 0) object->objectId = *op->newId;
  return status;
}

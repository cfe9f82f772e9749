#include "dtb/service/delete_object.h"

#include <vector>

#include "dtb/service/child_iteration.h"
#include "dtb/service/cursors.h"
#include "dtb/service/delete_property.h"
#include "dtb/service/get_object.h"
#include "dtb/service/hives.h"
#include "dtb/service/links.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/object_records.h"
#include "dtb/service/well_known_objects.h"

namespace {

// Steps from the record reads on, for an id already normalised: each child
// of a container comes through here, so that it goes to its own class.
uint32_t DeleteNormalized(_tagDTBREQUEST* request, const _tagGuid& id, uint32_t options) {
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, &id, &primary);
  _tagDTBCLASS* descriptor = nullptr;
  if (status == 0) status = DtbClsGetClass(primary.classId, &descriptor);
  _tagDTBOBJECT_WHOLE object = {};
  if (status == 0) status = DtbClsGetObject(request, &id, DTB_GET_OWN, &object.object);
  if (status != 0) return status;
  if ((options & DTB_CLIENT) && (primary.flags & DTB_RECORD_PROTECTED)) return 3;
  _tagDTBDELETEOP op = {request, options, descriptor, id, &object.object, &primary};
  const uint32_t slot = (primary.flags & DTB_OBJ_LINK) ? DTB_OP_DELETE_LINK : DTB_OP_DELETE_OBJECT;
  return PrvCallClass(descriptor, slot, &op);
}

// Every child through its own class, hidden ones too: a child left behind
// would pass to the next object given this record id. A failing child
// does not stop the walk: the last failure is the result.
uint32_t DeleteChildren(_tagDTBDELETEOP* op) {
  _tagDTBREQUEST* request = op->request;
  uint32_t status = DtbClsPushPosition(request, 0);
  if (status != 0) return status;
  uint32_t failed = 0;
  _tagGuid parent = op->objectId;
  _tagDTBOBJECT_WHOLE child;
  const uint32_t walk = DTB_CHILD_UNFILTERED | DTB_CHILD_HIDDEN;
  status = DtbClsGetFirstChildObject(request, 0, &parent, walk, &child.object);
  while (status == 0) {
    const uint32_t deleted = DeleteNormalized(request, child.object.objectId, op->options);
    if (deleted != 0) failed = deleted;
    status = DtbClsGetNextChildObject(request, 0, walk, &child.object);
  }
  DtbClsPopPosition(request, 0);
  if (failed != 0) return failed;
  return status == 64 ? 0 : status;
}

// The name records of the chain (each read before it goes), then the
// primary record.
uint32_t ReleaseRecords(_tagDTBREQUEST* request, const _tagGuid& id,
                        const _tagDTBPRIMARY& primary) {
  std::vector<uint32_t> chain;
  uint32_t status = 0;
  for (uint32_t next = primary.firstNameRecord;
       next != DTB_NO_RECORD && chain.size() < DTB_MAX_NAME_RECORDS;) {
    _tagDTBNAMEREC record;
    if ((status = DtbClsReadObjectRecord(request, next, &record)) != 0) return status;
    chain.push_back(next);
    next = record.nextRecord;
  }
  for (uint32_t number : chain)
    if ((status = DtbClsReleaseObjectRecord(request, number)) != 0) return status;
  return DtbClsReleaseObjectRecord(request, id.word[3]);
}

// Overlay views keep no keys. A key already gone is no failure.
uint32_t RemoveNameKey(_tagDTBREQUEST* request, const _tagGuid& id, const _tagDTBPRIMARY& primary) {
  if (PrvIsOverlayRequest(request)) return 0;
  char text[DTB_MAX_TEXT + 1];
  uint32_t status = PrvReadObjectText(request, &id, text, sizeof(text));
  if (status != 0) return status;
  _tagDTBNAMEKEY key;
  PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                 primary.classId, text, &key);
  status = PrvDeleteNameKey(&key);
  return status == 64 ? 0 : status;
}

}  // namespace

uint32_t DtbClsDeleteObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options) {
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status != 0) return status;
  return DeleteNormalized(request, id, options);
}

uint32_t PrvDefaultDeleteObject(void* block) {
  _tagDTBDELETEOP* op = static_cast<_tagDTBDELETEOP*>(block);
  _tagDTBREQUEST* request = op->request;
  uint32_t locked = 0;
  uint32_t status = DtbClsGetObjectLock(request, &op->objectId, &locked, 0, nullptr, 0, nullptr);
  if (status != 0) return status;
  if (locked) return DTB_STATUS_LOCKED;
  if (op->primary->flags & DTB_OBJ_CONTAINER) {
    if ((status = DeleteChildren(op)) != 0) return status;
    if ((status = DtbClsGetObject(request, &op->objectId, DTB_GET_OWN, op->object)) != 0 ||
        (status = DtbClsReadPrimary(request, &op->objectId, op->primary)) != 0)
      return status;
  }
  // The hive files go first: files left behind would pass to the next
  // object given this record id, so a refused one keeps the object.
  status = DtbClsDeleteProperty(request, &op->objectId, 0, DTB_HIVE_MAP_PROPERTY);
  if (status != 0 && status != 64) return status;
  if ((status = RemoveNameKey(request, op->objectId, *op->primary)) != 0) return status;
  DtbClsDeleteProperties(request, &op->objectId, 0, 0, 0xFFFFFFFF);
  return ReleaseRecords(request, op->objectId, *op->primary);
}

uint32_t PrvDefaultDeleteLink(void* block) {
  _tagDTBDELETEOP* op = static_cast<_tagDTBDELETEOP*>(block);
  _tagDTBREQUEST* request = op->request;
  PrvRemoveLinkFromTarget(request, &op->objectId);
  uint32_t status = DtbClsGetObject(request, &op->objectId, DTB_GET_OWN, op->object);
  if (status == 0) status = DtbClsReadPrimary(request, &op->objectId, op->primary);
  // The key was made with the flags the record keeps: a link to a
  // container is keyed as one.
  if (status == 0) status = RemoveNameKey(request, op->objectId, *op->primary);
  if (status != 0) return status;
  return ReleaseRecords(request, op->objectId, *op->primary);
}

/*
 * Replaces an object's stored record with the caller's, in two stages. The entry point resolves
 * the id, renames the object if the name differs, then reads its own primary and its target's and
 * hands both to the update operation of the target's class. The default operation merges the
 * caller's fields into the target's primary, moves the name key if class or container flag
 * changed, and writes the result. The primaries are read after the rename, so the merge starts
 * from the record as the rename left it.
 */
#include "dtb/service/update_object.h"

#include <cstring>

#include "dtb/service/add_object.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_update.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/well_known_objects.h"
#include "sup/file/index_file.h"

namespace {

// The only caller option bits passed on to the name read and the rename.
enum : uint32_t { kReadOptions = 0x14 };

// The name key holds class and container flag: a change of either moves
// the key, or a later rename or delete would miss it.
uint32_t Rekey(_tagDTBREQUEST* request, const _tagGuid& id, const _tagDTBPRIMARY& before,
               const _tagDTBPRIMARY& after) {
  // An overlay request keeps its writes in its view, so the shared name index must stay as it is.
  if (PrvIsOverlayRequest(request)) return 0;
  if (before.classId == after.classId &&
      (before.flags & DTB_OBJ_CONTAINER) == (after.flags & DTB_OBJ_CONTAINER))
    return 0;
  char name[DTB_MAX_TEXT + 1];
  uint32_t status = PrvReadObjectText(request, &id, name, sizeof(name));
  if (status != 0) return status;
  _tagDTBNAMEKEY oldKey, newKey;
  PrvMakeNameKey(before.parentId.word[3], before.serialNumber, before.flags, before.nameType,
                 before.classId, name, &oldKey);
  PrvMakeNameKey(after.parentId.word[3], after.serialNumber, after.flags, after.nameType,
                 after.classId, name, &newKey);
  uint64_t index = DtbState().files[DTB_FILE_NAME_INDEX];
  if ((status = PrvJoinCatalogChange(DTB_FILE_NAME_INDEX)) != 0) return status;
  uint32_t value = id.word[3];
  // The new key goes in before the old one comes out: if the insert fails, on a clash for
  // instance, the old key is still in place and the object can still be found by name.
  if ((status = SvcAddKey(index, &newKey, &value)) != 0) return status;
  // Status 64 does not undo the move. Any other failure takes the new key out again, so that the
  // object is not left with two keys.
  if ((status = SvcDeleteKey(index, &oldKey)) != 0 && status != 64) {
    SvcDeleteKey(index, &newKey);
    return status;
  }
  return 0;
}

uint32_t WriteRecord(_tagDTBREQUEST* request, const _tagGuid& id, const _tagDTBPRIMARY& before,
                     const _tagDTBPRIMARY& after) {
  // The key moves first, so a clash on the new key is reported while the record is still
  // untouched.
  uint32_t status = Rekey(request, id, before, after);
  if (status == 0) status = DtbClsWritePrimary(request, &id, &after);
  return status;
}

}  // namespace

uint32_t DtbClsUpdateObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                            _tagDTBOBJECT* object) {
  // A copy, because normalizing overwrites a fixed id with the real one.
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status != 0) return status;
  // An empty name means "keep the name", just as the option does. A changed nameType alone causes
  // no rename, since only the names are compared.
  if (!(options & DTB_UPDATE_KEEP_NAME) && object->name[0]) {
    _tagDTBOBJECT_WHOLE current;
    if ((status = DtbClsGetObject(request, &id, options & kReadOptions, &current.object)) != 0)
      return status;
    if (strcmp(current.object.name, object->name) != 0 &&
        (status = DtbClsRenameObject(request, &id, options & kReadOptions, object->name,
                                     object->nameType)) != 0)
      return status;
  }
  _tagDTBPRIMARY own, target;
  _tagDTBUPDATEOP op = {request, options, nullptr, {}, object, &target, id, &own};
  if ((status = PrvReadObjectPrimaries(request, &id, &own, &target, &op.targetId)) != 0)
    return status;
  if ((status = DtbClsGetClass(target.classId, &op.descriptor)) != 0) return status;
  DtbClsCheckObject(request, op.descriptor, object);
  // Operation codes count from 1 and the table from 0. A class without an update operation yields
  // 3.
  DTB_CLASS_OPERATION update = op.descriptor->operations[DTB_OP_UPDATE_OBJECT - 1];
  return update ? update(&op) : 3;
}

uint32_t PrvDefaultUpdateObject(void* block) {
  _tagDTBUPDATEOP* op = static_cast<_tagDTBUPDATEOP*>(block);
  const _tagDTBOBJECT* object = op->object;
  const bool link = (op->own->flags & DTB_OBJ_LINK) != 0;
  _tagDTBPRIMARY target = *op->target;
  // Must be taken before the merge below: Rekey compares it with the merged record to see whether
  // the key moves.
  const _tagDTBPRIMARY before = target;
  // A client's update keeps the stored class, flags, loaded time and link target. Only calls
  // without DTB_CLIENT replace them.
  if (!(op->options & DTB_CLIENT)) {
    target.classId = object->classId;
    target.subClassId = object->subClassId;
    target.flags = object->flags & DTB_RECORD_FLAG_MASK;
    target.loadedTime = object->loadedTime;
    if (object->flags & DTB_OBJ_LINK) target.linkId = object->linkId;
  }
  // A record without a class takes the caller's, even from a client.
  if (target.classId == 0) {
    target.classId = object->classId;
    target.subClassId = object->subClassId;
  }
  if (!(op->options & DTB_UPDATE_KEEP_INFO))
    memcpy(target.otherInfo, object->otherInfo, sizeof(target.otherInfo));
  target.storedWord = object->storedWord;
  target.modifyTime = object->modifyTime;
  target.createTime = object->createTime;
  target.size = object->size;
  // The container flag follows the class the object ends up with.
  _tagDTBCLASS* descriptor = DtbClsGetClassEx(target.classId);
  // An unknown class counts as having no flags, so its object loses the container flag, whatever
  // the caller sent.
  const uint32_t classFlags = descriptor ? descriptor->flags : 0;
  target.flags &= ~DTB_OBJ_CONTAINER;
  if (classFlags & DTB_CLASS_CONTAINER) target.flags |= DTB_OBJ_CONTAINER;
  target.flags = PrvRecordFlags(target.flags, classFlags, false);
  uint32_t status = WriteRecord(op->request, op->targetId, before, target);
  // For a link, the merge went to the target. The link's own primary is written back afterwards,
  // and only if the target's write succeeded.
  if (status == 0 && link) status = DtbClsWritePrimary(op->request, &op->objectId, op->own);
  return status;
}

/*
 * Moves an object by handing a move block to its class, with the move logged beforehand and the
 * log entry taken back if the class fails. DtbClsMoveObject normalises the ids and dispatches;
 * PrvDefaultMoveObject is a class operation that checks the new parent, swaps the name key and
 * writes the primary record. If the name is taken and the caller asked for a unique one, the
 * object is first renamed to a numbered name where it is, then dispatched again. One counter runs
 * through all those tries.
 */
#include "dtb/service/move_object.h"

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_records.h"
#include "dtb/service/redirection.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/selections.h"
#include "dtb/service/well_known_objects.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"

namespace {

enum : uint32_t { kMostHops = 4096 };  // a damaged chain that loops ends here

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Reads the record afresh on each call, so a retry after a rename works on current data. The block
// points to this local record and is valid only during the class call.
uint32_t Dispatch(_tagDTBREQUEST* request, const _tagGuid& newParent, const _tagGuid& id,
                  uint32_t options) {
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, &id, &primary);
  _tagDTBCLASS* descriptor = nullptr;
  if (status == 0) status = DtbClsGetClass(primary.classId, &descriptor);
  if (status != 0) return status;
  if (Same(primary.parentId, newParent)) return 0;
  // The entry goes in before the move, so a failed push leaves the object untouched, and a failed
  // move has exactly this entry to pop.
  if ((status = DtbClsPushRedirectionEntry(request, DTB_REDIRECT_MOVE, &newParent, &id, 0,
                                           nullptr)) != 0)
    return status;
  _tagDTBMOVEOP op = {request, options, descriptor, newParent, id, &primary};
  if ((status = PrvCallClass(descriptor, DTB_OP_MOVE_OBJECT, &op)) != 0)
    DtbClsPopRedirectionEntry(request);
  return status;
}

// Renames the object to the numbered form of its name from *counter on,
// until a number is free under its parent. Every try numbers the name the
// object had before the move, never an already numbered one.
uint32_t MakeUniqueName(_tagDTBREQUEST* request, const _tagGuid& id, const std::string& name,
                        uint32_t* counter) {
  // This limit counts characters while the buffer below counts bytes, so a name that passes can
  // still be cut by the copy.
  if (Utf8len(name.c_str()) > DTB_UNIQUE_NAME_LIMIT) return 62;
  char base[DTB_RETRY_NAME_SIZE];
  strncpy(base, name.c_str(), sizeof(base) - 1);
  // strncpy writes no zero byte when the name fills the buffer.
  base[sizeof(base) - 1] = 0;
  SvcTruncate(sizeof(base), base);
  const char* format = SvcGetMessagePtr(DTB_MESSAGE_NUMBERED_NAME);
  for (;;) {
    // With the fallback format the longest suffix is " (4294967295)", 13 characters, which fits in
    // the 16 extra bytes together with the zero byte.
    char numbered[DTB_RETRY_NAME_SIZE + 16];
    // The counter advances on each try, so a later call goes on with the next number. If "Disk
    // (1)" is free under the old parent but taken under the new one, the second round starts with
    // "Disk (2)".
    Txtsnprintf(numbered, sizeof(numbered), format ? format : "%s (%lu)", base, (*counter)++);
    const uint32_t status = DtbClsRenameObject(request, &id, DTB_RENAME_LINK_ITSELF, numbered, 0);
    if (status != 62) return status;
  }
}

// Up the parents from id; a link on the way is followed to its target as
// well, since its children are the target's.
uint32_t Inside(_tagDTBREQUEST* request, const _tagGuid& source, _tagGuid id, uint32_t* hops) {
  // The walk also ends with 0 at an id that EntCheckObjectId rejects.
  while (EntCheckObjectId(&id) == 0) {
    if (Same(id, source)) return DTB_STATUS_INSIDE_SOURCE;
    // The count is shared with the recursive calls, so it bounds the whole walk, including the
    // branches through links.
    if (++*hops > kMostHops) return 0;
    _tagDTBPRIMARY primary;
    uint32_t status = DtbClsReadPrimary(request, &id, &primary);
    if (status != 0) return status;
    if ((primary.flags & DTB_OBJ_LINK) &&
        (status = Inside(request, source, primary.linkId, hops)) != 0)
      return status;
    // An object whose parent has its own record number is the top of the tree; without this test
    // the loop would stay on it.
    if (primary.parentId.word[3] == id.word[3]) return 0;
    id = primary.parentId;
  }
  return 0;
}

}  // namespace

uint32_t DtbClsMoveObject(_tagDTBREQUEST* request, const _tagGuid* newParentId,
                          const _tagGuid* objectId, uint32_t options) {
  // Normalising writes to the ids, so it works on copies and leaves the caller's untouched.
  _tagGuid id = *objectId, parent = *newParentId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status == 0) status = DtbClsNormalizeObjectId(request, &parent, options);
  if (status != 0) return status;
  status = Dispatch(request, parent, id, options);
  if (status != 62 || !(options & DTB_MOVE_UNIQUE)) return status;
  _tagDTBOBJECT_WHOLE object = {};
  if ((status = DtbClsGetObject(request, &id, DTB_GET_OWN, &object.object)) != 0) return status;
  // Taken before the first rename, so later rounds number the original name and never produce
  // "Disk (1) (2)".
  const std::string name = object.object.name;
  uint32_t counter = 1;
  do {
    if ((status = MakeUniqueName(request, id, name, &counter)) != 0) return status;
    status = Dispatch(request, parent, id, options);
  } while (status == 62);
  return status;
}

uint32_t DtbClsCheckChildObjectId(_tagDTBREQUEST* request, const _tagGuid* sourceId,
                                  const _tagGuid* targetParentId) {
  _tagGuid source = *sourceId, target = *targetParentId;
  uint32_t status = DtbClsNormalizeObjectId(request, &source, 0);
  if (status == 0) status = DtbClsNormalizeObjectId(request, &target, 0);
  uint32_t hops = 0;
  // The walk starts at the target itself, so a target equal to the source is reported as well.
  return status ? status : Inside(request, source, target, &hops);
}

uint32_t PrvDefaultMoveObject(void* block) {
  _tagDTBMOVEOP* op = static_cast<_tagDTBMOVEOP*>(block);
  _tagDTBREQUEST* request = op->request;
  _tagDTBPRIMARY parent;
  uint32_t status = DtbClsReadPrimary(request, &op->newParentId, &parent);
  if (status != 0) return status;
  if (!(parent.flags & DTB_OBJ_CONTAINER)) return DTB_STATUS_BAD_OBJECT_ID;
  if ((status = DtbClsCheckParentClass(parent.classId, op->primary->classId)) != 0) return status;
  // Without this check a move below itself would cut the object and its children off from the top
  // of the tree.
  if ((status = DtbClsCheckChildObjectId(request, &op->objectId, &op->newParentId)) != 0)
    return status;
  char text[DTB_MAX_TEXT + 1];
  if ((status = PrvReadObjectText(request, &op->objectId, text, sizeof(text))) != 0) return status;
  _tagDTBPRIMARY& primary = *op->primary;
  // Overlay requests leave the name index alone and rebuild the ancestor counters at the end
  // instead.
  const bool keyed = !PrvIsOverlayRequest(request);
  _tagDTBNAMEKEY oldKey, newKey;
  // The two keys differ only in the parent record, since the name, serial number, flags and class
  // stay the same.
  PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                 primary.classId, text, &oldKey);
  PrvMakeNameKey(op->newParentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                 primary.classId, text, &newKey);
  if (keyed) {
    // The new key is added first, so a name clash stops the move before anything has changed.
    if ((status = PrvAddNameKey(&newKey, op->objectId.word[3], nullptr)) != 0) return status;
    // Status 64 does not stop the move. Any other failure takes the new key out again, leaving the
    // index as it was.
    if ((status = PrvDeleteNameKey(&oldKey)) != 0 && status != 64) {
      PrvDeleteNameKey(&newKey);
      return status;
    }
  }
  // This changes the dispatcher's record through the block, which is then written under the
  // unchanged object id.
  primary.parentId = op->newParentId;
  if ((status = DtbClsWritePrimary(request, &op->objectId, &primary)) != 0) {
    // The object stays where it was, findable under its old name.
    if (keyed) {
      PrvDeleteNameKey(&newKey);
      PrvAddNameKey(&oldKey, op->objectId.word[3], nullptr);
    }
    return status;
  }
  return keyed ? 0 : PrvRebuildAncestorCounters(request);
}

/*
 * Wraps the base class's operation for a few classes and slots: an override adjusts the operation
 * block before or after passing it on through PrvCallBaseClass. That call names the class the
 * override belongs to, since the object may be of a class below it. Nothing is kept between calls;
 * results travel in the caller's block. Adding a host also walks the network object's tree, with
 * MatchHost as the visitor.
 */
#include "dtb/service/class_overrides.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/classes.h"
#include "dtb/service/enum_objects.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_id_utilities.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/well_known_objects.h"
#include "sup/text/path_string.h"
#include "sup/text/utf8_string.h"

namespace {

enum : uint32_t {
  kClassNamed = 258,
  kClassLeaf = 260,
  kClassHostGroup = 1026,
  kClassAgentObject = 1815,
  kNameSeparator = '-',
  kHostEntryCount = 276,  // u32 entry count of the host entry list
  kHostEntriesFixed = 280,
};

struct HostSearch {
  const char* name;
  _tagGuid parent;
  bool found;
};

// Hosts lie below the network object directly or in host groups: the
// search descends into groups only.
uint32_t MatchHost(_tagDTBREQUEST*, _tagDTBOBJECT* object, uint64_t context) {
  HostSearch* search = reinterpret_cast<HostSearch*>(context);
  if (object->classId == DTB_CLASS_HOST) {
    if (Utf8icmp(object->name, search->name) != 0) return DTB_WALK_SKIP;
    search->parent = object->parentId;
    search->found = true;
    return DTB_WALK_STOP;
  }
  return object->classId == kClassHostGroup ? 0u : uint32_t{DTB_WALK_SKIP};
}

}  // namespace

uint32_t PrvNamedAddObject(void* block) {
  _tagDTBADDOBJOP* op = static_cast<_tagDTBADDOBJOP*>(block);
  SvcConvertToDefinedPathSeperators(op->object->name, kNameSeparator);
  return PrvCallBaseClass(kClassNamed, DTB_OP_ADD_OBJECT, block);
}

uint32_t PrvNamedRenameObject(void* block) {
  _tagDTBRENAMEOP* op = static_cast<_tagDTBRENAMEOP*>(block);
  char name[DTB_MAX_TEXT + 1] = {};
  // The given name is const, so a copy is converted. Longer names are cut at DTB_MAX_TEXT, and the
  // zeroed extra byte keeps the NUL.
  strncpy(name, op->name, DTB_MAX_TEXT);
  SvcConvertToDefinedPathSeperators(name, kNameSeparator);
  const char* given = op->name;
  op->name = name;
  uint32_t status = PrvCallBaseClass(kClassNamed, DTB_OP_RENAME_OBJECT, block);
  // The block outlives the local buffer, so the caller's pointer must go back in on success and
  // failure alike.
  op->name = given;
  return status;
}

uint32_t PrvNamedGetObject(void* block) {
  _tagDTBGETOBJOP* op = static_cast<_tagDTBGETOBJOP*>(block);
  uint32_t status = PrvCallBaseClass(kClassNamed, DTB_OP_GET_OBJECT, block);
  if (status != 0) return status;
  uint32_t locked = 0;
  // A failed lock query does not fail the read; the lock word stays as the base operation left it.
  if (DtbClsGetObjectLock(op->request, &op->objectId, &locked, 0, nullptr, 0, nullptr) == 0)
    op->object->lockWord = locked;
  return 0;
}

uint32_t PrvLockedGetObject(void* block) {
  // Set ahead of the base call, so a lock word the base operation writes wins over this 1.
  static_cast<_tagDTBGETOBJOP*>(block)->object->lockWord = 1;
  return PrvCallBaseClass(kClassLeaf, DTB_OP_GET_OBJECT, block);
}

uint32_t PrvHostAddObject(void* block) {
  _tagDTBADDOBJOP* op = static_cast<_tagDTBADDOBJOP*>(block);
  _tagGuid network;
  // A host already known by this name keeps its place: the add goes under the same parent. Without
  // a network object or a match, the caller's parent stands.
  if (DtbClsGetFixedObjectId(op->request, DTB_FIXED_NETWORK, &network) == 0 &&
      EntCheckObjectId(&network) == 0) {
    HostSearch search = {op->object->name, {}, false};
    if (DtbClsEnumObjectEx(op->request, 0, &network,
                           DTB_WALK_NO_START | DTB_WALK_OWN_CURSOR | DTB_WALK_UNFILTERED, MatchHost,
                           reinterpret_cast<uint64_t>(&search)) == 0 &&
        search.found) {
      op->parentId = search.parent;
      op->object->parentId = search.parent;
    }
  }
  return PrvCallBaseClass(DTB_CLASS_HOST, DTB_OP_ADD_OBJECT, block);
}

uint32_t PrvHostGetProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  uint32_t status = PrvCallBaseClass(DTB_CLASS_HOST, DTB_OP_GET_PROPERTY, block);
  if (status != 0 || op->propertyId != DTB_PROP_HOST_ENTRIES || op->length < kHostEntriesFixed)
    return status;
  uint32_t count = 0;
  memcpy(&count, static_cast<const uint8_t*>(op->value) + kHostEntryCount, sizeof(count));
  // Never more than was read: a damaged count must not make a reply longer.
  const uint64_t real = (uint64_t{count} * 5 + 35) * 8;
  // Each entry adds 40 bytes to the fixed 280: a count of 3 gives (15 + 35) * 8 = 400, which
  // replaces a length of 12000 but not one of 300.
  if (real < op->length) op->length = static_cast<uint32_t>(real);
  return 0;
}

uint32_t PrvAgentObjectGetProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  uint32_t status = PrvCallBaseClass(kClassAgentObject, DTB_OP_GET_PROPERTY, block);
  if (status != 64 || op->propertyId != DTB_PROP_AGENT_RECORD) return status;
  // The length must still be the caller's room here, since the copy is cut to it: room for 100
  // bytes gets the record's first 100, ample room gets 644.
  const uint32_t length = op->length < DTB_AGENT_RECORD_SIZE ? op->length : DTB_AGENT_RECORD_SIZE;
  uint8_t record[DTB_AGENT_RECORD_SIZE] = {};
  DtbClsGetObjectNameByObjectId(op->request, &op->objectId, 0, DTB_AGENT_RECORD_NAME_SIZE,
                                reinterpret_cast<char*>(record + DTB_AGENT_RECORD_NAME));
  memcpy(op->value, record, length);
  op->length = length;
  op->defaulted = 1;
  return 0;
}

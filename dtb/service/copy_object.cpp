#include "dtb/service/copy_object.h"

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/cursors.h"
#include "dtb/service/enum_objects.h"
#include "dtb/service/hive_copy.h"
#include "dtb/service/hives.h"
#include "dtb/service/move_object.h"
#include "dtb/service/put_property.h"
#include "dtb/service/well_known_objects.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kValueSize = DTB_PROPERTY_VALUE_SIZE,
  kChildOptions = DTB_CHILD_UNFILTERED,
  kNoMoreChildren = 64,
};

// A child's record as the walk gave it: the fixed part and the whole name.
struct Child {
  _tagDTBOBJECT fixed;
  std::string name;
};

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

uint32_t CollectProperty(_tagDTBREQUEST*, const void*, uint32_t propertyId, uint64_t context) {
  reinterpret_cast<std::vector<uint32_t>*>(context)->push_back(propertyId);
  return 0;
}

// The copy of one object under target parent, with op's object record
// read already; *newId is invalid when its class is not copied.
uint32_t CopyOne(_tagDTBCOPYOP* op, const _tagGuid& sourceId, const _tagGuid& targetParentId,
                 _tagGuid* newId) {
  EntInvalidateObjectId(newId);
  uint32_t status = EntCheckObjectId(&sourceId);
  if (status != 0) return status;
  _tagGuid source = sourceId, parent = targetParentId;
  _tagDTBREQUEST* request = op->request;
  if ((status = DtbClsNormalizeObjectId(request, &source, 0)) != 0 ||
      (status = DtbClsNormalizeObjectId(request, &parent, 0)) != 0)
    return status;
  op->primary = &op->primaryBuffer;
  if ((status = DtbClsReadPrimary(request, &source, op->primary)) != 0) return status;
  if ((status = DtbClsCheckPrimaryRecord(&source, op->primary)) != 0) return status;
  _tagDTBCLASS* descriptor = nullptr;
  if (DtbClsGetClass(op->primary->classId, &descriptor) != 0) return DTB_STATUS_NO_CLASS;
  if (descriptor->flags & DTB_CLASS_NOT_COPIED) return 0;
  op->descriptor = descriptor;
  op->targetParentId = parent;
  op->objectId = source;
  if ((status = PrvCallClass(descriptor, DTB_OP_COPY_OBJECT, op)) == 0) *newId = op->objectId;
  return status;
}

// The children of source parent, each under new parent, a container's
// own children under its copy first.
uint32_t CopyChildren(_tagDTBCOPYOP* op, const _tagGuid& newParentId,
                      const _tagGuid& sourceParentId) {
  _tagDTBREQUEST* request = op->request;
  uint32_t status = DtbClsPushPosition(request, op->cursor);
  if (status != 0) return status;
  // Taken first: the copies go into the same name index the walk reads.
  std::vector<Child> children;
  _tagGuid parent = sourceParentId;
  _tagDTBOBJECT_WHOLE child = {};
  for (status =
           DtbClsGetFirstChildObject(request, op->cursor, &parent, kChildOptions, &child.object);
       status == 0;
       status = DtbClsGetNextChildObject(request, op->cursor, kChildOptions, &child.object)) {
    children.emplace_back();
    memcpy(&children.back().fixed, &child.object, DTB_OBJECT_FIXED_LENGTH);
    children.back().name = child.object.name;
  }
  DtbClsPopPosition(request, op->cursor);
  if (status != kNoMoreChildren) return status;
  status = 0;
  for (const Child& each : children) {
    memset(&op->object, 0, sizeof op->object);
    memcpy(&op->object.object, &each.fixed, DTB_OBJECT_FIXED_LENGTH);
    strncpy(op->object.object.name, each.name.c_str(), DTB_MAX_TEXT);
    const _tagGuid childId = each.fixed.objectId;
    _tagGuid copyId;
    status = CopyOne(op, childId, newParentId, &copyId);
    if (status == DTB_WALK_SKIP) {
      status = 0;
      continue;
    }
    if (status != 0) break;
    if ((each.fixed.flags & DTB_OBJ_CONTAINER) && EntCheckObjectId(&copyId) == 0 &&
        (status = CopyChildren(op, copyId, childId)) != 0)
      break;
  }
  return status;
}

}  // namespace

uint32_t DtbClsCopyObject(_tagDTBREQUEST* request, const _tagGuid* targetParentId,
                          const _tagGuid* sourceId, uint32_t options, const char* newName,
                          _tagGuid* newId) {
  _tagGuid copyId;
  EntInvalidateObjectId(&copyId);
  _tagDTBCOPYOP op = {};
  op.request = request;
  op.options = options;
  op.cursor = 0;
  uint32_t status = EntCheckObjectId(sourceId);
  if (status == 0) status = DtbClsCheckChildObjectId(request, sourceId, targetParentId);
  if (status == 0) status = DtbClsGetObject(request, sourceId, 0, &op.object.object);
  if (status == 0 && newName && *newName) {
    // The name runs on past the record's own field into the whole buffer.
    char* name = reinterpret_cast<char*>(&op.object) + DTB_OBJECT_FIXED_LENGTH;
    strncpy(name, newName, DTB_MAX_TEXT);
    name[DTB_MAX_TEXT] = 0;
  }
  if (status == 0) status = DtbClsAllocateCursor(request->connection, &op.cursor);
  if (status == 0) status = CopyOne(&op, *sourceId, *targetParentId, &copyId);
  // A source that is not copied leaves nothing for its children to go under.
  if (status == 0 && (op.object.object.flags & DTB_OBJ_CONTAINER) && EntCheckObjectId(&copyId) == 0)
    status = CopyChildren(&op, copyId, *sourceId);
  if (op.cursor != 0) DtbClsReleaseCursor(op.cursor);
  if (status != 0)
    Msg(CRITICAL, "Dtb: Unable to copy object %g to %g (%ld)", sourceId, targetParentId, status);
  if (newId) *newId = copyId;
  return status;
}

namespace {

// Every property but the link list from source to target; the hive map
// drives the copy of the hives instead of being written. A value the
// caller may not read is left out; the first failing write or hive copy
// is the result, and the walk goes on after it.
uint32_t CopyProperties(_tagDTBCOPYOP* op, const _tagGuid& source, const _tagGuid& target) {
  _tagDTBREQUEST* request = op->request;
  std::vector<uint32_t> properties;
  uint32_t status = PrvEnumPropertiesOn(request, op->cursor, &source, 0, 0xFFFFFFFF,
                                        CollectProperty, reinterpret_cast<uint64_t>(&properties));
  if (status != 0) return status;
  std::vector<uint8_t> value(kValueSize);
  uint32_t result = 0;
  for (uint32_t property : properties) {
    if (property == DTB_LINK_LIST_PROPERTY) continue;
    memset(value.data(), 0, value.size());
    status = DtbClsGetProperty(request, &source, property, kValueSize, op->options, value.data());
    if (status == 0 && property == DTB_HIVE_MAP_PROPERTY)
      status = PrvCopyHives(request, &source, &target, value.data());
    if (status != 0) {
      Msg(CRITICAL, "Dtb: Unable to get property %8.8lx from %g during copy (%ld)", property,
          &source, status);
      if (property == DTB_HIVE_MAP_PROPERTY && result == 0) result = status;
      continue;
    }
    if (property == DTB_HIVE_MAP_PROPERTY) continue;
    status = DtbClsPutProperty(request, &target, property, kValueSize, op->options, value.data());
    if (status != 0) {
      Msg(CRITICAL, "Dtb: Unable to put property %8.8lx to %g during copy (%ld)", property, &target,
          status);
      if (result == 0) result = status;
    }
  }
  return result;
}

}  // namespace

uint32_t PrvDefaultCopyObject(void* block) {
  _tagDTBCOPYOP* op = static_cast<_tagDTBCOPYOP*>(block);
  _tagDTBOBJECT* object = &op->object.object;
  if (Same(op->primary->parentId, op->targetParentId)) {
    strncpy(op->name, object->name, DTB_COPY_NAME_SIZE);
    op->name[DTB_COPY_NAME_SIZE] = 0;
    SvcTruncate(sizeof(op->name), op->name);
    const char* format = SvcGetMessagePtr(DTB_MESSAGE_COPY_NAME);
    Txtsnprintf(object->name, DTB_MAX_TEXT + 1, format ? format : "Copy of %s", op->name);
  }
  _tagGuid newId;
  uint32_t status = DtbClsAddObject(op->request, &op->targetParentId,
                                    DTB_ADD_RENAME | (op->options & DTB_CLIENT), object, &newId);
  if (status != 0) return status;
  status = CopyProperties(op, op->objectId, newId);
  op->objectId = newId;
  return status;
}

/*
 * Reads objects and properties from the catalog, following links and leaving the details to the
 * object's class. Both paths normalise the id, fetch two primaries through PrvReadObjectPrimaries,
 * look up the class descriptor and call a class operation with a block that carries inputs and
 * results; the PrvDefault functions work on such blocks. Throughout, own is the record of the
 * addressed object and data the record behind it: the link's target, or the same record for an
 * object that is no link.
 */
#include "dtb/service/get_object.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/filters.h"
#include "dtb/service/load_object.h"
#include "dtb/service/object_configuration.h"
#include "dtb/service/object_id_list.h"
#include "dtb/service/object_update.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/machine_info.h"

// Follows one link only: a target that is itself a link is returned as it stands. readId names the
// record that target was read from.
uint32_t PrvReadObjectPrimaries(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                _tagDTBPRIMARY* own, _tagDTBPRIMARY* target, _tagGuid* readId) {
  uint32_t status = DtbClsReadPrimary(request, objectId, own);
  if (status != 0) return status;
  *readId = *objectId;
  if (!(own->flags & DTB_OBJ_LINK)) {
    // Filling both records lets callers use the target without asking whether there was a link.
    memcpy(target, own, sizeof(*own));
    return 0;
  }
  *readId = own->linkId;
  return DtbClsReadPrimary(request, readId, target);
}

uint32_t DtbClsGetObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                         _tagDTBOBJECT* object) {
  // Done before anything can fail, so otherId is invalid after an error as well.
  EntInvalidateObjectId(&object->otherId);
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status != 0) return status;
  // The result of the load is not looked at; the read goes on with what the catalog holds.
  if (options & DTB_GET_LOAD) DtbClsLoadObject(request, &id, options & DTB_GET_LOAD);
  _tagDTBPRIMARY own, data;
  _tagDTBGETOBJOP op = {request, options, nullptr, {}, object, &data, id, &own};
  if ((status = PrvReadObjectPrimaries(request, &id, &own, &data, &op.readId)) != 0) return status;
  if ((status = DtbClsGetClass(data.classId, &op.descriptor)) != 0) return status;
  if ((status = PrvCallClass(op.descriptor, DTB_OP_GET_OBJECT, &op)) != 0) return status;
  // Host containers are the service's business; clients see them hidden.
  if ((options & DTB_CLIENT) && object->classId == DTB_CLASS_HOST_CONTAINER)
    object->flags |= DTB_OBJ_HIDDEN;
  return 0;
}

// Merges two records: identity (id, sub class, serial number, parent) comes from own, contents
// (flags, times, size, other info) from data. A link therefore shows its target's contents under
// its own place in the tree.
uint32_t PrvDefaultGetObject(void* block) {
  _tagDTBGETOBJOP* op = static_cast<_tagDTBGETOBJOP*>(block);
  _tagDTBOBJECT* object = op->object;
  const _tagDTBPRIMARY* data = op->data;
  const _tagDTBPRIMARY* own = op->own;
  const bool asItself = (op->options & DTB_GET_OWN) != 0;
  object->classId = asItself ? own->classId : data->classId;
  object->subClassId = own->subClassId;
  DtbClsSetRecordId(op->objectId.word[3], own->serialNumber, &object->objectId);
  // Stored flags without DTB_OBJ_RAW_FLAGS get the top two bits added.
  object->flags = data->flags | ((data->flags & DTB_OBJ_RAW_FLAGS) ? 0 : 0xC0000000);
  object->dynamicFlags = 0;
  object->storedWord = data->storedWord;
  object->createTime = data->createTime;
  object->modifyTime = data->modifyTime;
  object->loadedTime = data->loadedTime;
  object->size = data->size;
  memcpy(object->otherInfo, data->otherInfo, sizeof(object->otherInfo));
  object->nameType = data->nameType;
  object->serialNumber = own->serialNumber;
  object->parentId = own->parentId;
  const bool link = (own->flags & DTB_OBJ_LINK) != 0;
  if (link) {
    // The flags were copied from the target, so the link bit has to be set again from the object's
    // own record.
    object->flags |= DTB_OBJ_LINK;
    object->linkId = own->linkId;
  } else {
    object->flags &= ~DTB_OBJ_LINK;
    EntInvalidateObjectId(&object->linkId);
  }
  // The classes can differ only when a link is read as itself; data's class was already looked up
  // by DtbClsGetObject, own's was not.
  if (object->classId != data->classId && !DtbClsGetClassEx(object->classId))
    return DTB_STATUS_NO_CLASS;
  const _tagGuid& root = PrvRootObjectId();
  // A root id whose first word is 0 matches nothing. The root gets no parent and, unless read as
  // itself, a fixed name, so its stored text is not read.
  if (root.word[0] != 0 && op->objectId.word[3] == root.word[3]) {
    EntInvalidateObjectId(&object->parentId);
    if (!asItself) {
      strcpy(object->name, "root");
      PrvApplyViewFilter(op->request, object, (op->options & DTB_GET_KEEP_OVERLAY) != 0);
      return 0;
    }
  }
  // A link read as itself shows its own name, otherwise the target's.
  const _tagGuid& textId = (link && asItself) ? op->objectId : op->readId;
  // The serial number is replaced in a copy, so the ids in the block stay as they were.
  _tagGuid probe = textId;
  probe.word[2] = DTB_ANY_SERIAL;
  uint32_t status = PrvReadObjectText(op->request, &probe, object->name, DTB_MAX_TEXT + 1);
  if (status != 0) return status;
  // Comes after the class, sub class and flags are filled in, since the filter tests the first two
  // and changes the third.
  PrvApplyViewFilter(op->request, object, (op->options & DTB_GET_KEEP_OVERLAY) != 0);
  return 0;
}

uint32_t PrvCallPropertyOperation(uint32_t operation, _tagDTBREQUEST* request,
                                  const _tagGuid* objectId, const _tagGuid* secondId,
                                  uint32_t propertyId, uint32_t length, uint32_t options,
                                  uint32_t* delivered, void* value) {
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status != 0) return status;
  _tagDTBPRIMARY own, data;
  _tagGuid readId;
  if ((status = PrvReadObjectPrimaries(request, &id, &own, &data, &readId)) != 0) return status;
  // The block carries readId, so a link's properties are those of its target. length goes in as
  // the buffer size and comes back as the delivered length.
  _tagDTBGETPROPOP op = {request,    options, nullptr, readId, data.classId, {},
                         propertyId, 0,       length,  value,  &data};
  if (secondId) op.secondId = *secondId;
  if ((status = DtbClsGetClass(data.classId, &op.descriptor)) != 0) return status;
  if ((status = PrvCallClass(op.descriptor, operation, &op)) != 0) return status;
  if (delivered) *delivered = op.length;
  return 0;
}

uint32_t DtbClsGetPropertyEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                             const _tagGuid* secondId, uint32_t propertyId, uint32_t length,
                             uint32_t options, uint32_t* delivered, void* value) {
  return PrvCallPropertyOperation(DTB_OP_GET_PROPERTY, request, objectId, secondId, propertyId,
                                  length, options, delivered, value);
}

uint32_t DtbClsGetProperty(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t propertyId,
                           uint32_t length, uint32_t options, void* value) {
  return DtbClsGetPropertyEx(request, objectId, nullptr, propertyId, length, options, nullptr,
                             value);
}

uint32_t PrvDefaultGetProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  // Such a property has no stored value to fall back on, so reaching the default handler is an
  // error.
  if (op->propertyId & DTB_PROP_NEVER_STORED) {
    SvcEnterDebugger();
    return 1006;
  }
  if (op->propertyId & DTB_PROP_CONFIGURATION) {
    if (op->length > DTB_PROPERTY_VALUE_SIZE) return 1006;
    memset(op->value, 0, op->length);
    // The configuration is asked first, and any failure there falls through to the stored value.
    // On success the length stays as asked.
    if (!(op->options & DTB_PROP_STORED_ONLY) &&
        DtbClsGetObjectConfiguration(0, &op->objectId, op->propertyId, op->length, op->value) == 0)
      return 0;
  }
  return DtbClsGetPersistentProperty(op);
}

// Reads the stored value and, when there is none, supplies a default for properties that carry
// DTB_PROP_DEFAULTED. Other failures, and a 64 without that bit, go back unchanged.
uint32_t DtbClsGetPersistentProperty(_tagDTBGETPROPOP* property) {
  if (property->length > DTB_PROPERTY_VALUE_SIZE) {
    SvcEnterDebugger();
    return 1006;
  }
  uint32_t status =
      PrvReadPersistentProperty(property->request, &property->objectId, property->propertyId,
                                property->length, property->value);
  if (status != 64 || !(property->propertyId & DTB_PROP_DEFAULTED)) return status;
  uint8_t* value = static_cast<uint8_t*>(property->value);
  memset(value, 0, property->length);
  // A default is a zeroed buffer with length 0, except for id lists, which deliver an empty list
  // cut to the buffer if that is smaller.
  uint32_t delivered = 0;
  if (property->propertyId & DTB_PROP_ID_LIST) {
    _tagDTBIDLIST list;
    PrvEmptyIdList(&list);
    delivered = property->length < DTB_ID_LIST_SIZE ? property->length : DTB_ID_LIST_SIZE;
    memcpy(value, &list, delivered);
  }
  property->length = delivered;
  // Lets the caller tell a default from a stored value, as both return 0.
  property->defaulted = 1;
  return 0;
}

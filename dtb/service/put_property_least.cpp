/*
 * Routes a property write to the class of the object concerned. DtbClsPutPropertyEx resolves the
 * id, reads the object's records and hands the class's put operation a block describing the write;
 * DtbClsPutProperty does the same without a second id. PrvDefaultPutProperty is such an operation
 * and stores the value as a persistent property.
 */
#include "dtb/service/put_property_least.h"

#include "dtb/service/object_update.h"
#include "dtb/service/well_known_objects.h"

uint32_t DtbClsPutPropertyEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                             const _tagGuid* secondId, uint32_t propertyId, uint32_t length,
                             uint32_t options, const void* value) {
  _tagGuid id = *objectId;
  // Normalising works on a copy, so the caller's id stays as it was.
  uint32_t status = DtbClsNormalizeObjectId(request, &id, options);
  if (status != 0) return status;
  _tagDTBPRIMARY own, data;
  _tagGuid readId;
  if ((status = PrvReadObjectPrimaries(request, &id, &own, &data, &readId)) != 0) return status;
  // The block carries readId, the id the read gave back, and not the caller's.
  _tagDTBGETPROPOP op = {request, options,    nullptr, readId, data.classId,
                         {},      propertyId, 0,       length, const_cast<void*>(value),
                         &data};
  if (secondId) op.secondId = *secondId;
  if ((status = DtbClsGetClass(data.classId, &op.descriptor)) != 0) return status;
  return PrvCallClass(op.descriptor, DTB_OP_PUT_PROPERTY, &op);
}

uint32_t DtbClsPutProperty(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t propertyId,
                           uint32_t length, uint32_t options, const void* value) {
  return DtbClsPutPropertyEx(request, objectId, nullptr, propertyId, length, options, value);
}

uint32_t PrvDefaultPutProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  _tagDTBPROPOP property = {op->request, op->objectId, op->propertyId,
                            op->length,  op->value,    nullptr};
  return DtbClsPutPersistentProperty(&property);
}

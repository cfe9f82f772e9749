/*
 * Sends property writes to the object's class and holds the default handler that decides where a
 * value goes. The put functions all pass through PrvCallPropertyOperation. PrvDefaultPutProperty
 * reads bits of the property id in a fixed order: id lists are replaced as lists, configuration is
 * applied, and what may be stored ends up as a persistent property.
 */
#include "dtb/service/put_property.h"

#include <cstring>
#include <memory>

#include "dtb/service/object_configuration.h"
#include "dtb/service/object_id_list.h"
#include "dtb/service/object_update.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"

uint32_t DtbClsPutPropertyEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                             const _tagGuid* secondId, uint32_t propertyId, uint32_t length,
                             uint32_t options, const void* value) {
  return PrvCallPropertyOperation(DTB_OP_PUT_PROPERTY, request, objectId, secondId, propertyId,
                                  length, options, nullptr, const_cast<void*>(value));
}

uint32_t DtbClsPutProperty(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t propertyId,
                           uint32_t length, uint32_t options, const void* value) {
  return DtbClsPutPropertyEx(request, objectId, nullptr, propertyId, length, options, value);
}

uint32_t DtbClsGetPropertyWithAlloc(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    uint32_t propertyId, uint32_t length, uint32_t options,
                                    const char* description, void** block) {
  *block = nullptr;
  void* memory = nullptr;
  // Length 0 still allocates one byte, so success gives the caller a block to release; the read
  // below is passed the real length.
  uint32_t status = SvcAllocateMemory(length ? length : 1, 0, description, &memory);
  if (status != 0) return status;
  if ((status = DtbClsGetProperty(request, objectId, propertyId, length, options, memory)) != 0) {
    SvcReleaseMemory(memory);
    return status;
  }
  *block = memory;
  return 0;
}

uint32_t PrvDefaultPutProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  if (!(op->options & DTB_PROP_RAW) && (op->propertyId & DTB_PROP_ID_LIST)) {
    std::unique_ptr<_tagDTBIDLIST> list(new _tagDTBIDLIST);
    // Emptying the list first gives the part that a short value does not cover a defined content;
    // a value longer than the list is cut. With DTB_PROP_RAW this branch is skipped and the bytes
    // are treated like those of another property.
    PrvEmptyIdList(list.get());
    memcpy(list.get(), op->value, op->length < sizeof(*list) ? op->length : sizeof(*list));
    return PrvListReplace(op->request, nullptr, 0, &op->objectId, op->propertyId, list.get());
  }
  if ((op->propertyId & DTB_PROP_CONFIGURATION) && !(op->options & DTB_PROP_STORED_ONLY)) {
    uint32_t status = DtbClsSetObjectConfiguration(op->request, 0, &op->objectId, op->propertyId,
                                                   op->length, op->options, op->value);
    // Configuration is applied before it is stored, so a setting that is refused is not recorded.
    // DTB_PROP_STORED_ONLY skips the applying and goes on to the store.
    if (status != 0) return status;
  }
  if (op->propertyId & DTB_PROP_NEVER_STORED) {
    SvcEnterDebugger();
    return 1006;
  }
  _tagDTBPROPOP property = {op->request, op->objectId, op->propertyId,
                            op->length,  op->value,    nullptr};
  return DtbClsPutPersistentProperty(&property);
}

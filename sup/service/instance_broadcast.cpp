// One driver opcode on every instance of a module class.
#include "sup/service/instance_broadcast.h"

#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"

uint32_t SvcBroadcast(uint32_t classId, uint32_t opcode, _tagVariant* argument) {
  for (uint64_t handle = 0;
       SvcGetNextResource(HANDLE_TYPE_INSTANCE, &handle) == SVC_OK && handle != 0;) {
    _tagSYSINS* record = nullptr;
    // One released meanwhile is passed over.
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) continue;
    uint32_t status = SVC_OK;
    if (record->moduleDescriptor && record->moduleDescriptor->classId == classId)
      status = SvcCallDriver(record, opcode, argument);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    if (status != SVC_OK && status != SVC_NOT_INITIALISED) return status;
  }
  return SVC_OK;
}

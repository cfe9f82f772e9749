/*
 * Gives driver objects their own run, stop and delete behaviour on top of the base class. Requests
 * go to the registered instance through SvcControl with the catalog lock let go of, so anything
 * read earlier may be stale afterwards. Run and stop also keep a stopped bit in a property of the
 * object.
 */
#include "dtb/service/driver_control.h"

#include "dtb/service/catalog_lock_release.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_control.h"
#include "dtb/service/put_property.h"
#include "dtb/service/registered_objects.h"
#include "dtb/service/registration.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/variant_qword.h"
#include "sup/service/service_control.h"

namespace {

// Sets or clears the stopped bit of the object's stopped property.
uint32_t MarkStopped(_tagDTBREQUEST* request, const _tagGuid* objectId, bool stopped) {
  // Only bit 0 changes: a stored 6 becomes 7 when stopped and 6 again when run. A failed read is
  // returned and nothing is written.
  uint32_t value = 0;
  uint32_t status =
      DtbClsGetProperty(request, objectId, DTB_PROP_DRIVER_STOPPED, sizeof(value), 0, &value);
  if (status != 0) return status;
  value = stopped ? value | 1u : value & ~1u;
  return DtbClsPutProperty(request, objectId, DTB_PROP_DRIVER_STOPPED, sizeof(value), 0, &value);
}

// The instance acts first, so the stored bit changes only after it accepted the request, and the
// state-changed notice goes out only once the bit is stored.
uint32_t RunOrStop(_tagDTBCONTROLOP* op, bool run) {
  uint32_t status = PrvControlDriverObject(&op->objectId, run ? DTB_DRIVER_RUN : DTB_DRIVER_STOP);
  if (status == 0) status = MarkStopped(op->request, &op->objectId, !run);
  if (status == 0) status = PrvControlDriverObject(&op->objectId, DTB_DRIVER_STATE_CHANGED);
  return status;
}

}  // namespace

uint32_t PrvControlDriverObject(const _tagGuid* objectId, uint32_t code) {
  uint64_t instance = 0;
  uint32_t status = PrvFindRegisteredInstance(nullptr, objectId, nullptr, &instance);
  if (status != 0) return status;
  _tagVariant record[SVC_CONTROL_VARIANTS] = {};
  SetVariantQword(&record[0], instance);
  // Read while the catalog lock is still held; the next line lets go of it for the length of the
  // control call.
  const uint64_t connection = PrvServiceRequest()->connection;
  CatalogLockReleased released;
  return SvcControl(connection, code, record);
}

uint32_t PrvDriverControlObject(void* block) {
  _tagDTBCONTROLOP* op = static_cast<_tagDTBCONTROLOP*>(block);
  switch (op->code) {
    case DTB_CONTROL_RUN:
      return RunOrStop(op, true);
    case DTB_CONTROL_STOP:
      return RunOrStop(op, false);
    default:
      // Other codes are left to the base class with the same block.
      return PrvCallBaseClass(DTB_CLASS_DRIVER, DTB_OP_CONTROL_OBJECT, block);
  }
}

uint32_t PrvDriverDeleteObject(void* block) {
  _tagDTBDELETEOP* op = static_cast<_tagDTBDELETEOP*>(block);
  // An object no instance registered is deleted all the same.
  PrvControlDriverObject(&op->objectId, DTB_DRIVER_DELETE);
  // The lock was let go of: the object may have changed meanwhile.
  uint32_t status = DtbClsReadPrimary(op->request, &op->objectId, op->primary);
  // The base class works from op->primary and op->object, so both are refreshed before it is
  // called; if the object went meanwhile, the failed read ends the deletion here.
  if (status == 0) status = DtbClsGetObject(op->request, &op->objectId, DTB_GET_OWN, op->object);
  if (status != 0) return status;
  return PrvCallBaseClass(DTB_CLASS_DRIVER, DTB_OP_DELETE_OBJECT, block);
}

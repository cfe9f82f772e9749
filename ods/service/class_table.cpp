// The class table: one 64-bit instance handle per class id, each read and
// written whole, so a reader never sees half of a handle.
#include <atomic>

#include "ods/service/class_driver.h"
#include "ods/service/class_lookup.h"
#include "ods/service/standard_io.h"
#include "sup/core/handle_table.h"

namespace {

// Maps class ids to driver instance handles, with 0 marking a free entry. Entries change only by
// compare-and-swap, so registering, removing and looking up need no lock. OdsClsGetClassEx turns a
// handle into a pinned instance, which the caller gives back with OdsClsPutClassEx.
std::atomic<uint64_t> g_classes[ODS_CLASS_COUNT];

}  // namespace

uint32_t OdsClsRegisterClass(uint64_t* instance, uint32_t classId) {
  if (classId >= ODS_CLASS_COUNT) return 3000;
  if (!instance) return 36;
  uint64_t expected = 0;
  // The swap succeeds only while the entry is 0. Of two racing registrations one gets 0 and the
  // other 3033, and so does an instance that registers twice.
  return g_classes[classId].compare_exchange_strong(expected, *instance) ? 0 : 3033;
}

uint32_t OdsClsDeregisterClass(uint64_t* instance, uint32_t classId) {
  if (classId >= ODS_CLASS_COUNT) return 3000;
  uint64_t held = g_classes[classId].load();
  // Removing a free entry succeeds, so a repeated deregistration does no harm.
  if (held == 0) return 0;
  if (!instance || held != *instance) return 3000;
  // Swaps only if the entry still holds the handle compared above; a change in between gives 3000.
  return g_classes[classId].compare_exchange_strong(held, 0) ? 0 : 3000;
}

uint64_t OdsClsGetClassDriverResource(uint32_t classId) {
  return classId < ODS_CLASS_COUNT ? g_classes[classId].load() : 0;
}

uint32_t PrvGetClassInstanceHandle(uint32_t classId, uint64_t* handle) {
  const uint64_t held = OdsClsGetClassDriverResource(classId);
  if (held == 0) return 3000;
  *handle = held;
  return 0;
}

uint32_t OdsClsGetClassEx(const char* file, uint32_t line, uint32_t classId,
                          _tagSYSINS** instance) {
  if (!instance) return 36;
  uint64_t handle = 0;
  if (uint32_t status = PrvGetClassInstanceHandle(classId, &handle)) return status;
  return SvcGetPointerEx(file, line, HANDLE_TYPE_INSTANCE, handle,
                         reinterpret_cast<void**>(instance));
}

uint32_t OdsClsPutClassEx(const char* file, uint32_t line, uint32_t classId,
                          _tagSYSINS** instance) {
  if (!instance || !*instance) return 36;
  // Uses the instance's own handle, not the table's, so the pin can be returned even after the
  // class was deregistered.
  return SvcPutPointerEx(file, line, HANDLE_TYPE_INSTANCE, (*instance)->handle,
                         reinterpret_cast<void**>(instance));
}

uint32_t OdsClsClassIoCommand(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_CONFIG:
      return 36;
    case IOCMD_ODS_READ_OBJECT:
      return OdsClsReadStandardIOObject(arguments ? arguments[0].value.ptr : nullptr);
    case IOCMD_ODS_WRITE_OBJECT:
      return OdsClsWriteStandardIOObject(arguments ? arguments[0].value.ptr : nullptr);
    default:
      return 3;
  }
}

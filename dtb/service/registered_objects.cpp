/*
 * Keeps the registered-object records in the handle table and finds them by object id or by node
 * and instance. The find functions walk the table and return an unpinned handle; the get functions
 * also pin the record, and the caller must give that pin back.
 */
#include "dtb/service/registered_objects.h"

#include <cstring>

namespace {

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

template <typename Match>
uint32_t FindFirst(Match match, uint64_t* handle) {
  *handle = 0;
  // Returning false ends the walk, so the first match wins. A handle of 0 stands for no match and
  // becomes 64.
  PrvForEachRegisteredObject([&](_tagDTBREGOBJ* record) {
    if (match(*record)) *handle = record->handle;
    return *handle == 0;
  });
  return *handle ? 0 : 64;
}

// The handle comes as a pointer because the lookup passed as the first argument fills it in; it is
// read only here, after the lookup has run.
uint32_t Pinned(uint32_t found, const uint64_t* handle, _tagDTBREGOBJ** record) {
  *record = nullptr;
  return found ? found : PrvGetRegisteredObject(*handle, record);
}

}  // namespace

uint32_t PrvAllocateRegisteredObject(uint64_t* handle) {
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(DTB_REG_HANDLE_TYPE, sizeof(_tagDTBREGOBJ), "Dtb: Reg List",
                                        handle, &data);
  if (status != 0) return status;
  // The record learns its own handle before it is made ready, since lookups return the handle
  // stored in it.
  static_cast<_tagDTBREGOBJ*>(data)->handle = *handle;
  if ((status = SvcSetResourceReady(DTB_REG_HANDLE_TYPE, *handle)) != 0) {
    // A record that cannot be made ready is released again, so a failure leaves the caller nothing
    // to free.
    SvcReleaseResource(DTB_REG_HANDLE_TYPE, *handle);
    *handle = 0;
  }
  return status;
}

uint32_t PrvFindRegisteredObjectById(const _tagGuid* objectId, uint64_t* handle) {
  return FindFirst([&](const _tagDTBREGOBJ& r) { return Same(r.objectId, *objectId); }, handle);
}

uint32_t PrvFindRegisteredObjectByInstance(const _tagGuid* nodeGuid, uint64_t instance,
                                           uint64_t* handle) {
  return FindFirst(
      [&](const _tagDTBREGOBJ& r) {
        return Same(r.nodeGuid, *nodeGuid) && (instance == 0 || r.instance == instance);
      },
      handle);
}

uint32_t PrvGetRegisteredObjectById(const _tagGuid* objectId, uint64_t* handle,
                                    _tagDTBREGOBJ** record) {
  return Pinned(PrvFindRegisteredObjectById(objectId, handle), handle, record);
}

uint32_t PrvGetRegisteredObjectByInstance(const _tagGuid* nodeGuid, uint64_t instance,
                                          uint64_t* handle, _tagDTBREGOBJ** record) {
  return Pinned(PrvFindRegisteredObjectByInstance(nodeGuid, instance, handle), handle, record);
}

uint32_t PrvGetRegisteredObject(uint64_t handle, _tagDTBREGOBJ** record) {
  return SvcGetPointer(DTB_REG_HANDLE_TYPE, handle, record);
}

uint32_t PrvPutRegisteredObject(uint64_t handle, _tagDTBREGOBJ** record) {
  return SvcPutPointer(DTB_REG_HANDLE_TYPE, handle, record);
}

uint32_t PrvFindRegisteredInstance(_tagDTBREQUEST*, const _tagGuid* objectId,
                                   const _tagDTBOBJECT* object, uint64_t* instance) {
  *instance = 0;
  uint64_t handle = 0;
  _tagDTBREGOBJ* record = nullptr;
  uint32_t status = PrvGetRegisteredObjectById(objectId, &handle, &record);
  // A link's target is tried only when the link's own id has no record.
  if (status != 0 && object && (object->flags & DTB_OBJ_LINK))
    status = PrvGetRegisteredObjectById(&object->linkId, &handle, &record);
  if (status != 0) return status;
  *instance = record->instance;
  // The instance is copied out first, because the record must not be used once its pin is back.
  PrvPutRegisteredObject(handle, &record);
  return 0;
}

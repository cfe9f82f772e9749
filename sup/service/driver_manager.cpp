// The "Driver Manager" start-up step: the module lock, the list of
// allocated instances, and the instances the configuration names.
#include <cstring>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/list.h"
#include "sup/core/startup.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/core/tagged_list.h"
#include "sup/service/instance.h"
#include "sup/service/module_loader.h"
#include "sup/thread/events.h"

namespace {

// Same values as the ids instance.cpp raises; they have to change together.
enum : uint32_t { EVENT_INSTANCE_ADDED = 0x10009, EVENT_INSTANCE_REMOVED = 0x1000A };

// An item of the tracking list: keyed by the instance's object id.
struct TrackingItem {
  // Must stay the first member: list items arrive as pointers to their head and are cast to
  // TrackingItem.
  _tagSYSTAGITEM head;
  uint64_t instance;
};

// The tracked instances other than "sup", newest first.
std::vector<uint64_t> TrackedInstances() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // Handles are copied out so that the list lock is not held while the caller stops and releases
  // the instances.
  std::vector<uint64_t> handles;
  _tagSYSLIST* list = &glb->instanceTracking.list;
  if (SvcLockList(list) != SVC_OK) return handles;
  try {
    for (_tagSYSITEM* item = list->last; item; item = item->prev) {
      uint64_t instance = reinterpret_cast<TrackingItem*>(item)->instance;
      if (instance != glb->supInstance) handles.push_back(instance);
    }
  } catch (...) {  // out of memory: the instances found so far
  }
  SvcUnlockList(list);
  return handles;
}

}  // namespace

void PrvInstanceTrackingEvent(uint32_t eventId, _tagVariant* data, _tagVariant* context) {
  if (!data || (eventId != EVENT_INSTANCE_ADDED && eventId != EVENT_INSTANCE_REMOVED)) return;
  _tagSYSTAGLIST* list = &SvcGetGlobalDataEx()->instanceTracking;
  _tagGuid id;
  // data is the array RaiseInstanceEvent fills: element 1 is the handle, element 3 the object id
  // that keys the list.
  memcpy(&id, data[3].value.bytes, sizeof(id));
  if (eventId == EVENT_INSTANCE_REMOVED) {
    SvcRemoveTaggedItemFromList(list, &id);
    return;
  }
  _tagSYSTAGITEM* item = nullptr;
  if (SvcAddTaggedItemToList(list, &id, &item) != SVC_OK || !item) return;
  // The two halves join to 64 bits: high 1 and low 2 give 0x100000002.
  reinterpret_cast<TrackingItem*>(item)->instance =
      static_cast<uint64_t>(data[1].value.u64.high) << 32 | data[1].value.u64.low;
}

uint32_t SvcShutDownInstanceBefore(uint64_t first, uint64_t second) {
  _tagSYSTAGLIST* tracking = &SvcGetGlobalDataEx()->instanceTracking;
  if (!tracking->itemSize) return SVC_NOT_INITIALISED;
  _tagSYSLIST* list = &tracking->list;
  uint32_t status = SvcLockList(list);
  if (status != SVC_OK) return status;
  _tagSYSITEM* firstItem = nullptr;
  for (_tagSYSITEM* item = list->first; item; item = item->next) {
    const uint64_t instance = reinterpret_cast<TrackingItem*>(item)->instance;
    // Shutdown walks the list from last to first, so second has to stand before first to be
    // stopped after it. With A, B, C and first A, second C, the list becomes C, A, B and the stops
    // run B, A, C. If second comes up before first, the order already holds and nothing moves.
    if (instance == second) {
      if (firstItem && SvcRemoveItemFromLockedList(list, item) == SVC_OK)
        SvcInsertBeforeItemInLockedList(list, firstItem, item);
      break;
    }
    if (instance == first) firstItem = item;
  }
  SvcUnlockList(list);
  return SVC_OK;
}

uint32_t PrvInitDriverManager(uint64_t profile) {
  uint32_t status = PrvInitModuleLock();
  if (status != SVC_OK) return status;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  status = SvcInitializeTaggedList(1, sizeof(TrackingItem), &glb->instanceTracking);
  // The list and then the handler must exist before any instance is loaded, or the added events
  // would go unrecorded.
  if (status == SVC_OK)
    status =
        SvcAllocateEventHandler(PrvInstanceTrackingEvent, "Sup: Instance tracking event",
                                glb->supInstance, nullptr, 0x10000, &glb->instanceTrackingHandler);
  if (status == SVC_OK) status = SvcLoadProfileInstances(0, profile, "sup");
  if (status == SVC_OK) status = SvcAutodetectProfileInstances(0, profile, "sup");
  if (status != SVC_OK) PrvDeinitDriverManager();
  return status;
}

uint32_t PrvDeinitDriverManager() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  SvcRaiseEvent(SVC_EVENT_DRIVER_MANAGER_STOP, nullptr);
  if (glb->instanceTrackingHandler) {
    SvcReleaseEventHandler(glb->instanceTrackingHandler);
    glb->instanceTrackingHandler = 0;
  }
  if (glb->instanceTracking.itemSize) {
    std::vector<uint64_t> instances = TrackedInstances();
    // Every listed instance is told to stop before the first is released. Releasing one also
    // releases its children, so a later handle may already be gone; the statuses are ignored.
    for (uint64_t instance : instances) SvcStopInstance(instance);
    for (uint64_t instance : instances) SvcReleaseInstance(instance);
    SvcDeinitializeTaggedList(&glb->instanceTracking);
  }
  PrvDeinitModuleLock();
  return SVC_OK;
}

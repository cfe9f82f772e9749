/*
 * Keeps a view's explicit selections as a list of entries, and beside it a list of counters
 * telling how many entries lie below each ancestor. Mark replaces an object's entry and carries
 * the change up the parent chain into the counters. PrvApplySelectionFlags reads both lists: the
 * nearest entry decides whether an object is selected, a counter whether something below it has an
 * entry. The view also caches the last upward search, so code that changes entries or parents
 * clears that cache first. Only the entries are saved; a load builds the counters again from the
 * catalog.
 */
#include "dtb/service/selections.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/hives.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"

namespace {

// kMaxDepth bounds each upward walk, so a parent chain that loops still ends.
enum : uint32_t { kMissingCounter = 64, kMaxDepth = 4096 };

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Walks upwards end at an invalid id or at the root's fixed id.
bool WalkEnds(const _tagGuid& id) {
  // Tested before an id is used, so no counter is made for the root.
  return EntCheckObjectId(&id) != 0 || (id.word[3] == DTB_FIXED_ROOT && id.word[1] == 0);
}

// The casts need the link to be the first member of Item, as it is in entries and counters.
template <typename Item>
Item* Find(_tagSYSLIST& list, const _tagGuid& id) {
  for (_tagSYSITEM* item = list.first; item; item = item->next)
    if (Same(reinterpret_cast<Item*>(item)->objectId, id)) return reinterpret_cast<Item*>(item);
  return nullptr;
}

// A cached answer may be wrong after a change of entries, or point at an entry that is about to be
// freed.
void ClearCache(_tagDTBVIEW* view) {
  memset(&view->selectionParent, 0, sizeof(view->selectionParent));
  view->selectionEntry = nullptr;
}

// The parent is written only on success and after the id was read, so a caller may pass the same
// variable for both and keeps its old value on failure.
uint32_t ParentOf(_tagDTBREQUEST* request, const _tagGuid& id, _tagGuid* parent) {
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, &id, &primary);
  if (status == 0) *parent = primary.parentId;
  return status;
}

// Climbs by the parents stored in the counters, not by the catalog, so it undoes the chain that
// was counted even when an object has moved since. With one entry below a/b/c, the counters of c,
// b and a all reach their last count and are removed.
void DropCounters(_tagDTBVIEW* view, _tagGuid id) {
  for (uint32_t depth = 0; depth < kMaxDepth && !WalkEnds(id); ++depth) {
    _tagDTBSELCOUNTER* counter = Find<_tagDTBSELCOUNTER>(view->ancestors, id);
    if (!counter) return;
    // Taken before the counter may be freed.
    id = counter->parentId;
    if (counter->count <= 1) {
      SvcRemoveItemFromList(&view->ancestors, &counter->link);
      SvcReleaseMemory(counter);
    } else {
      --counter->count;
    }
  }
}

// A missing counter is made with the ancestor's parent from the catalog;
// one that cannot be made ends the walk quietly.
uint32_t RaiseCounters(_tagDTBREQUEST* request, _tagGuid id) {
  _tagDTBVIEW* view = request->record;
  for (uint32_t depth = 0; depth < kMaxDepth && !WalkEnds(id); ++depth) {
    _tagDTBSELCOUNTER* counter = Find<_tagDTBSELCOUNTER>(view->ancestors, id);
    if (!counter) {
      _tagGuid parent;
      // The parent is read before the memory is allocated, so a failing read leaves nothing to
      // free.
      if (uint32_t status = ParentOf(request, id, &parent)) return status;
      void* block = nullptr;
      if (SvcAllocateMemory(sizeof(_tagDTBSELCOUNTER), 0, "Dtb: Ancestor counter", &block) != 0)
        return 0;
      counter = static_cast<_tagDTBSELCOUNTER*>(block);
      memset(counter, 0, sizeof(*counter));
      counter->objectId = id;
      counter->parentId = parent;
      SvcAddItemToEndOfList(&view->ancestors, &counter->link);
    }
    // A new counter starts at 0 and leaves here with 1; a second entry under the same parent makes
    // it 2.
    ++counter->count;
    id = counter->parentId;
  }
  return 0;
}

// A failed allocation adds nothing. Past that the entry is in the view's list, whatever
// RaiseCounters returns. Deselected entries raise the counters just as selected ones do.
uint32_t AddEntry(_tagDTBREQUEST* request, uint32_t flags, const _tagGuid& id,
                  const _tagGuid& parent) {
  void* block = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(_tagDTBSELENTRY), 0, "Dtb: Selection entry", &block);
  if (status != 0) return status;
  auto* entry = static_cast<_tagDTBSELENTRY*>(block);
  memset(entry, 0, sizeof(*entry));
  entry->flags = flags;
  entry->objectId = id;
  entry->parentId = parent;
  SvcAddItemToEndOfList(&request->record->selections, &entry->link);
  return RaiseCounters(request, parent);
}

// Climbs from every entry and reports the first ancestor without a counter. This brings to light a
// walk that RaiseCounters ended quietly.
uint32_t CheckCounters(_tagDTBVIEW* view) {
  for (_tagSYSITEM* item = view->selections.first; item; item = item->next) {
    _tagGuid id = reinterpret_cast<_tagDTBSELENTRY*>(item)->parentId;
    for (uint32_t depth = 0; depth < kMaxDepth && !WalkEnds(id); ++depth) {
      _tagDTBSELCOUNTER* counter = Find<_tagDTBSELCOUNTER>(view->ancestors, id);
      if (!counter) return kMissingCounter;
      id = counter->parentId;
    }
  }
  return 0;
}

uint32_t Mark(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t flags) {
  _tagDTBVIEW* view = request->record;
  if (!view) return 36;
  // The cache may point at the entry freed below, so it is cleared first.
  ClearCache(view);
  if (_tagDTBSELENTRY* own = Find<_tagDTBSELENTRY>(view->selections, *objectId)) {
    SvcRemoveItemFromList(&view->selections, &own->link);
    // The parent stored in the entry is used, since the counters were raised along that chain.
    DropCounters(view, own->parentId);
    SvcReleaseMemory(own);
  }
  uint32_t status = CheckCounters(view);
  _tagDTBPRIMARY primary;
  if (status == 0) status = DtbClsReadPrimary(request, objectId, &primary);
  if (status != 0) return status;
  return AddEntry(request, flags, *objectId, primary.parentId);
}

// The entry that decides the object's selection: its own, else the
// nearest one above it.
_tagDTBSELENTRY* Nearest(_tagDTBREQUEST* request, const _tagGuid& id, const _tagGuid& parent) {
  _tagDTBVIEW* view = request->record;
  if (_tagDTBSELENTRY* own = Find<_tagDTBSELENTRY>(view->selections, id)) return own;
  _tagDTBSELENTRY* found = nullptr;
  _tagGuid at = parent;
  for (uint32_t depth = 0; depth < kMaxDepth && !WalkEnds(at); ++depth) {
    // The cached answer holds for this ancestor and everything above it, so it ends the climb at
    // any height, and a cached null means that no entry was found there. If b's answer is cached,
    // an object below b/c looks for an entry on c, climbs to b and takes the answer from there.
    if (Same(at, view->selectionParent)) return static_cast<_tagDTBSELENTRY*>(view->selectionEntry);
    if ((found = Find<_tagDTBSELENTRY>(view->selections, at)) != nullptr) break;
    // Returns without filling the cache, so a failed read is not remembered as an answer.
    if (ParentOf(request, at, &at) != 0) return nullptr;
  }
  // Siblings share the answer.
  view->selectionParent = parent;
  view->selectionEntry = found;
  return found;
}

// Record 0 holds the count and the entries follow from 1, so the third entry lies at byte 3 * 20 =
// 60.
uint32_t WriteRecord(_tagDTBREQUEST* request, uint32_t index, const _tagDTBOBJ_SEL& record) {
  uint32_t length = DTB_SELECTION_RECORD;
  return DtbClsWriteHive(request, request->record->selectionHive, index * DTB_SELECTION_RECORD,
                         &length, &record);
}

uint32_t ReadRecord(_tagDTBREQUEST* request, uint32_t index, _tagDTBOBJ_SEL* record) {
  return DtbClsReadHive(request, request->record->selectionHive, index * DTB_SELECTION_RECORD,
                        DTB_SELECTION_RECORD, record);
}

}  // namespace

uint32_t DtbClsSelectObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Mark(request, objectId, DTB_OBJ_SELECTED);
}

// An entry with flags 0 differs from no entry: it stops the upward search. With a selected and a/b
// deselected, a/b/c meets b's entry first and is not selected.
uint32_t DtbClsDeselectObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  return Mark(request, objectId, 0);
}

uint32_t DtbClsSaveSelectionList(_tagDTBREQUEST* request) {
  if (!request->record || !request->record->selectionHive) return 0;
  uint32_t count = 0;
  for (_tagSYSITEM* item = request->record->selections.first; item; item = item->next) {
    const auto* entry = reinterpret_cast<_tagDTBSELENTRY*>(item);
    // The parent is left out, as a load reads the current one from the catalog.
    _tagDTBOBJ_SEL record = {entry->flags, entry->objectId};
    if (uint32_t status = WriteRecord(request, ++count, record)) return status;
  }
  // The count last: a save cut short leaves the old count.
  _tagDTBOBJ_SEL head = {};
  head.flags = count;
  return WriteRecord(request, 0, head);
}

uint32_t DtbClsLoadSelectionList(_tagDTBREQUEST* request) {
  if (!request->record || !request->record->selectionHive) return 0;
  _tagDTBOBJ_SEL head;
  // A hive whose first record cannot be read counts as an empty list, not as a failure.
  if (ReadRecord(request, 0, &head) != 0) return 0;
  ClearCache(request->record);
  for (uint32_t i = 1; i <= head.flags; ++i) {
    _tagDTBOBJ_SEL record;
    uint32_t status = ReadRecord(request, i, &record);
    if (status != 0) return status;
    // An invalid id is passed over, while a valid one whose object cannot be read ends the load
    // with that status.
    if (EntCheckObjectId(&record.id) != 0) continue;
    _tagDTBPRIMARY primary;
    if ((status = DtbClsReadPrimary(request, &record.id, &primary)) != 0) return status;
    if ((status = AddEntry(request, record.flags, record.id, primary.parentId)) != 0) return status;
  }
  return 0;
}

void PrvApplySelectionFlags(_tagDTBREQUEST* request, _tagDTBOBJECT* object) {
  object->flags &= ~(DTB_OBJ_SELECTED | DTB_OBJ_SELECTED_BELOW);
  // Without entries the cleared marks are already the answer, and the catalog is not read.
  if (!request || !request->record || !request->record->selections.first) return;
  const _tagDTBSELENTRY* nearest = Nearest(request, object->objectId, object->parentId);
  if (nearest && (nearest->flags & DTB_OBJ_SELECTED))
    object->flags |= DTB_OBJ_SELECTED | DTB_OBJ_SELECTED_BELOW;
  else if (Find<_tagDTBSELCOUNTER>(request->record->ancestors, object->objectId))
    object->flags |= DTB_OBJ_SELECTED_BELOW;
  // The marks are then cut down to what the object can carry: the first needs
  // DTB_OBJ_SELECTION_PASSED, the second a container. A non-container below a selected object
  // therefore never keeps the second.
  if (!(object->flags & DTB_OBJ_SELECTION_PASSED)) object->flags &= ~DTB_OBJ_SELECTED;
  if (!(object->flags & DTB_OBJ_CONTAINER)) object->flags &= ~DTB_OBJ_SELECTED_BELOW;
}

uint32_t PrvRebuildAncestorCounters(_tagDTBREQUEST* request) {
  _tagDTBVIEW* view = request->record;
  if (!view) return 36;
  ClearCache(view);
  // The old counters go first, or each entry would be counted on top of them.
  SvcReleaseList(&view->ancestors);
  for (_tagSYSITEM* item = view->selections.first; item; item = item->next) {
    auto* entry = reinterpret_cast<_tagDTBSELENTRY*>(item);
    // A moved object has a new parent; one that cannot be read keeps its old.
    ParentOf(request, entry->objectId, &entry->parentId);
    if (uint32_t status = RaiseCounters(request, entry->parentId)) return status;
  }
  return 0;
}

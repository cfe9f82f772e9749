/*
 * Tests objects and classes against a view's include and exclude lists, marks objects read through
 * a view, and stores a new filter. Both public tests go through Check, and PrvApplyViewFilter
 * turns its answer into flag bits. A zero class id ends a list, which is why DtbClsSetFilter
 * closes the gaps before it stores one. The wildcard texts are only tidied and kept here, not
 * matched.
 */
#include "dtb/service/filters.h"

#include <cstring>

#include "dtb/service/selections.h"
#include "dtb/service/views.h"
#include "sup/text/runtime_string.h"

namespace {

enum : uint32_t { kNoSubClass = 0, kSubClasses = 16 };

bool Matches(const _tagDTBFILTER_CLASS& entry, uint32_t classId, const uint32_t* subClassId) {
  if (entry.classId != classId) return false;
  // A zero in the first slot makes the entry cover the whole class. With sub classes 3 and 5
  // listed, an object of sub class 5 matches and one of 4 does not.
  if (entry.subClassIds[0] == kNoSubClass) return true;
  // A class without an object matches only an entry of every sub class.
  if (!subClassId || *subClassId == 0) return false;
  for (uint8_t sub : entry.subClassIds)
    if (sub != 0 && sub == *subClassId) return true;
  return false;
}

bool AnyMatch(const _tagDTBFILTER_CLASS* list, uint32_t classId, const uint32_t* subClassId) {
  for (uint32_t i = 0; i < DTB_FILTER_CLASS_ENTRIES && list[i].classId != 0; ++i)
    if (Matches(list[i], classId, subClassId)) return true;
  return false;
}

uint32_t Check(const _tagDTBFILTER* filter, uint32_t classId, const uint32_t* subClassId) {
  // An empty include list admits everything, and the exclude list is tested afterwards, so a class
  // named in both is filtered out.
  if (filter->include[0].classId != 0 && !AnyMatch(filter->include, classId, subClassId))
    return DTB_FILTERED_OUT;
  if (filter->exclude[0].classId != 0 && AnyMatch(filter->exclude, classId, subClassId))
    return DTB_FILTERED_OUT;
  return 0;
}

// Moves used entries to the front in their order: class ids 7, 0, 9 become 7, 9, 0. Otherwise
// AnyMatch would stop at the gap and miss 9.
void Compact(_tagDTBFILTER_CLASS* list) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < DTB_FILTER_CLASS_ENTRIES; ++i)
    if (list[i].classId != 0) list[kept++] = list[i];
  for (uint32_t i = kept; i < DTB_FILTER_CLASS_ENTRIES; ++i) list[i].classId = 0;
}

// Cuts the text to fit with its terminator and zeroes what follows, because DtbClsSetFilter
// compares whole filters byte by byte.
void NormaliseText(char* field) {
  char copy[DTB_FILTER_WILDCARD_SIZE] = {};
  memcpy(copy, field, DTB_FILTER_WILDCARD_SIZE - 1);
  memset(field, 0, DTB_FILTER_WILDCARD_SIZE);
  memcpy(field, copy, strnlen(copy, DTB_FILTER_WILDCARD_SIZE - 1));
  SvcTrim(field);
}

}  // namespace

uint32_t DtbClsCheckObjectFilter(const _tagDTBFILTER* filter, const _tagDTBOBJECT* object) {
  return Check(filter, object->classId, &object->subClassId);
}

uint32_t DtbClsCheckClassFilter(const _tagDTBFILTER* filter, uint32_t classId) {
  return Check(filter, classId, nullptr);
}

void PrvApplyViewFilter(_tagDTBREQUEST* request, _tagDTBOBJECT* object, bool keepOverlayFiltered) {
  object->flags &= ~(DTB_OBJ_SELECTION_PASSED | DTB_OBJ_FILTER_PASSED | DTB_OBJ_SELECTED |
                     DTB_OBJ_SELECTED_BELOW);
  // Without a view there is nothing to filter by, so the object counts as passed.
  if (!request || !request->record) {
    object->flags |= DTB_OBJ_FILTER_PASSED;
    return;
  }
  const _tagDTBFILTER& filter = request->record->filter;
  // Overlay objects pass without a look at the lists unless the caller asks otherwise, and never
  // keep the selected mark.
  if (object->objectId.word[3] >= DTB_OVERLAY_FIRST_ID && !keepOverlayFiltered) {
    object->flags |= DTB_OBJ_FILTER_PASSED;
    PrvApplySelectionFlags(request, object);
    object->flags &= ~DTB_OBJ_SELECTED;
    return;
  }
  bool passes = DtbClsCheckObjectFilter(&filter, object) == 0;
  if (passes) object->flags |= DTB_OBJ_FILTER_PASSED;
  if (filter.flags & DTB_FILTER_CLASSES) {
    if (passes) {
      object->flags |= DTB_OBJ_SELECTION_PASSED;
      PrvApplySelectionFlags(request, object);
    }
    if (!(object->flags & DTB_OBJ_SELECTION_PASSED)) object->flags &= ~DTB_OBJ_SELECTED;
  }
}

uint32_t DtbClsSetFilter(_tagDTBREQUEST* request, _tagDTBFILTER* filter) {
  if (!request->record || request->view == 0 || request->record->handle == PrvGlobalViewHandle())
    return 36;
  _tagDTBFILTER& current = request->record->filter;
  // With 0x01 in the view and 0x30 sent, the stored flags are 0x21.
  filter->flags = (current.flags & ~DTB_FILTER_BROWSE) | (filter->flags & DTB_FILTER_BROWSE);
  NormaliseText(filter->includeWildcard);
  NormaliseText(filter->excludeWildcard);
  Compact(filter->include);
  Compact(filter->exclude);
  if (memcmp(filter, &current, sizeof(current)) != 0) current = *filter;
  return 0;
}

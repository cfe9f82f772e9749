/*
 * Keeps fixed-size lists of ids with values as single raw properties and keeps both sides of a
 * pair in step. Each change reads the whole list, edits it in memory and writes it all back.
 * PrvListReplace is the pair-aware path: it edits the partner list of each entry through the
 * single-entry calls and then writes the owner's own list. PrvListSetEntry and PrvListRemoveEntry
 * change just the list they are given and leave the partner side to the caller.
 */
#include "dtb/service/object_id_list.h"

#include <cstring>
#include <memory>

#include "dtb/service/get_object.h"
#include "dtb/service/put_property.h"
#include "sup/text/string_format_util.h"

namespace {

bool Free(const _tagGuid& id) {
  static const _tagGuid kFree = {};
  return memcmp(&id, &kFree, sizeof(id)) == 0;
}

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Free slots are skipped, so a search for an all-zero id gives -1 and not the first free slot.
int Find(const _tagDTBIDLIST& list, const _tagGuid& id) {
  for (int slot = 0; slot < DTB_ID_LIST_SLOTS; ++slot)
    if (!Free(list.ids[slot]) && Same(list.ids[slot], id)) return slot;
  return -1;
}

// A missing list reads as an empty one.
uint32_t Read(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId,
              _tagDTBIDLIST* list) {
  PrvEmptyIdList(list);
  uint32_t status =
      DtbClsGetProperty(request, owner, propertyId, sizeof(*list), DTB_PROP_RAW, list);
  // Status 64 counts as success with no entries. The list is emptied again so that nothing a
  // failed read may have left in the buffer is taken for an entry.
  if (status == 64) PrvEmptyIdList(list);
  return status == 64 ? 0 : status;
}

uint32_t Write(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId,
               const _tagDTBIDLIST* list) {
  return DtbClsPutProperty(request, owner, propertyId, sizeof(*list), DTB_PROP_RAW, list);
}

}  // namespace

void PrvEmptyIdList(_tagDTBIDLIST* list) {
  memset(list, 0, sizeof(*list));
  for (_tagVariant& value : list->values) value.type = 5;
}

uint32_t PrvPartnerProperty(uint32_t propertyId) {
  const uint32_t bits = propertyId & DTB_PROP_ID_LIST;
  // With only bit 26 set the result has only bit 25, and the reverse. With both bits set the
  // property is its own partner, so the exchange must leave it alone.
  const uint32_t swapped = bits == DTB_PROP_ID_LIST ? bits : (bits ^ DTB_PROP_ID_LIST);
  return (propertyId & ~DTB_PROP_ID_LIST) | swapped;
}

uint32_t PrvListSetEntry(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId,
                         const _tagGuid* entry, const _tagVariant* value) {
  std::unique_ptr<_tagDTBIDLIST> list(new _tagDTBIDLIST);
  uint32_t status = Read(request, owner, propertyId, list.get());
  if (status != 0) return status;
  int slot = Find(*list, *entry);
  // An entry that already has this value costs no write.
  if (slot >= 0 && SvcCompareVariant(&list->values[slot], value) == 0) return 0;
  if (slot < 0) {
    // A new id takes the lowest free slot, so slots freed by removals are reused and slot order is
    // not order of arrival. A full list returns before anything is stored.
    for (slot = 0; slot < DTB_ID_LIST_SLOTS && !Free(list->ids[slot]); ++slot) {
    }
    if (slot == DTB_ID_LIST_SLOTS) return DTB_STATUS_LIST_FULL;
    list->ids[slot] = *entry;
  }
  list->values[slot] = *value;
  return Write(request, owner, propertyId, list.get());
}

uint32_t PrvListRemoveEntry(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId,
                            const _tagGuid* entry) {
  std::unique_ptr<_tagDTBIDLIST> list(new _tagDTBIDLIST);
  uint32_t status = Read(request, owner, propertyId, list.get());
  if (status != 0) return status;
  const int slot = Find(*list, *entry);
  if (slot < 0) return 0;
  // The slot goes back to its empty form and the others do not move, so a stored list can have
  // holes.
  list->ids[slot] = {};
  list->values[slot] = {};
  list->values[slot].type = 5;
  return Write(request, owner, propertyId, list.get());
}

uint32_t PrvListReplace(_tagDTBREQUEST* request, DTB_LIST_CALLBACK callback, uint64_t argument,
                        const _tagGuid* owner, uint32_t propertyId, const _tagDTBIDLIST* list) {
  if (!(propertyId & DTB_PROP_ID_LIST)) return 36;
  std::unique_ptr<_tagDTBIDLIST> current(new _tagDTBIDLIST), result(new _tagDTBIDLIST);
  uint32_t status = Read(request, owner, propertyId, current.get());
  if (status != 0) return status;
  PrvEmptyIdList(result.get());
  const uint32_t partner = PrvPartnerProperty(propertyId);
  // Marks, by slot of the current list, the ids that stay; whatever is left unmarked is removed in
  // the second loop.
  bool handled[DTB_ID_LIST_SLOTS] = {};
  int used = 0;
  for (int slot = 0; slot < DTB_ID_LIST_SLOTS; ++slot) {
    const _tagGuid& id = list->ids[slot];
    // Free slots and repeats are dropped: the first occurrence of an id wins with its value, and
    // the result is packed from slot 0.
    if (Free(id) || Find(*result, id) >= 0) continue;
    result->ids[used] = id;
    result->values[used++] = list->values[slot];
    const int old = Find(*current, id);
    if (old >= 0) handled[old] = true;
    // Done for ids already listed too, since their value may have changed; an equal value returns
    // without a write.
    if ((status = PrvListSetEntry(request, &id, partner, owner, &list->values[slot])) != 0)
      return status;
    if (old < 0 && callback) callback(argument, DTB_LIST_ADDED, &id);
  }
  for (int slot = 0; slot < DTB_ID_LIST_SLOTS; ++slot) {
    if (Free(current->ids[slot]) || handled[slot]) continue;
    if ((status = PrvListRemoveEntry(request, &current->ids[slot], partner, owner)) != 0)
      return status;
    if (callback) callback(argument, DTB_LIST_REMOVED, &current->ids[slot]);
  }
  // The owner's list is written after the partner edits; an error in any of them returns before
  // this write.
  return Write(request, owner, propertyId, result.get());
}

uint32_t PrvListClear(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId) {
  std::unique_ptr<_tagDTBIDLIST> empty(new _tagDTBIDLIST);
  // Against an empty list every stored entry counts as removed, so each partner drops the owner.
  PrvEmptyIdList(empty.get());
  return PrvListReplace(request, nullptr, 0, owner, propertyId, empty.get());
}

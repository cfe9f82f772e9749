// Catalog lookups for class drivers through the task's view, and the
// configuration page of a scan entry.
#include <cstring>

#include "dtb/client/object_calls.h"
#include "dtb/client/path.h"
#include "ods/service/class_driver.h"
#include "sup/text/utf8_string.h"

namespace {

// Answers class drivers' catalog questions by passing the task's view to the catalog client. The
// searches by class and by name share FindChild, which moves a cursor through a parent's children
// and leaves the match in the caller's record. The configuration page calls touch no catalog and
// only fill four words of a scan entry.
enum : uint32_t { kNotFound = 64, kEndOfList = 2 };

// Only 2 is changed, to 64; other failures reach the caller as they are.
uint32_t EndAsNotFound(uint32_t status) { return status == kEndOfList ? kNotFound : status; }

// Walks the parent's children until match accepts one; 64 when none does.
template <typename Match>
uint32_t FindChild(_tagODSTSK* task, uint64_t cursor, const _tagGuid* parentId, uint32_t filter,
                   _tagDTBOBJECT* record, Match match) {
  // Each step reuses the caller's record, so after a failed search it may hold a child that did
  // not match.
  uint32_t status = EntGetFirstChildObjectEx(task->hView, cursor, parentId, filter, record);
  while (status == 0 && !match(*record))
    status = EntGetNextChildObjectEx(task->hView, cursor, filter, record);
  return EndAsNotFound(status);
}

}  // namespace

uint32_t OdsClsGetFirstChildObject(_tagODSTSK* task, uint64_t cursor, const _tagGuid* parentId,
                                   _tagDTBOBJECT* record) {
  if (!task) return 36;
  // The end of the list is passed on unchanged here, not turned into 64 as in the searches.
  return EntGetFirstChildObjectEx(task->hView, cursor, parentId, 0, record);
}

uint32_t OdsClsGetNextChildObject(_tagODSTSK* task, uint64_t cursor, _tagDTBOBJECT* record) {
  if (!task) return 36;
  return EntGetNextChildObjectEx(task->hView, cursor, 0, record);
}

uint32_t OdsClsFindObjectByClassIdEx(_tagODSTSK* task, uint64_t cursor, const _tagGuid* parentId,
                                     uint32_t classId, uint32_t filter, _tagDTBOBJECT* record) {
  if (!task || !record) return 36;
  uint64_t own = 0;
  // Without a cursor from the caller, one is allocated for this search alone. A caller who wants
  // to go on past the match must bring its own.
  if (cursor == 0) {
    if (uint32_t status = EntAllocateCursor(task->hView, &own)) return status;
  }
  const uint32_t status =
      FindChild(task, cursor ? cursor : own, parentId, filter, record,
                [classId](const _tagDTBOBJECT& found) { return found.classId == classId; });
  // Released whether or not a child was found; the search's status is the one returned.
  if (own) EntReleaseCursor(task->hView, own);
  return status;
}

uint32_t OdsClsFindObjectByClassId(_tagODSTSK* task, uint64_t cursor, const _tagGuid* parentId,
                                   uint32_t classId, _tagDTBOBJECT* record) {
  return OdsClsFindObjectByClassIdEx(task, cursor, parentId, classId, 0, record);
}

uint32_t OdsClsFindObjectByName(_tagODSTSK* task, uint64_t cursor, const _tagGuid* parentId,
                                const char* name, _tagDTBOBJECT* record) {
  if (!task || !name || !record) return 36;
  // The first child with this name wins, whatever its class.
  return FindChild(task, cursor, parentId, 0, record,
                   [name](const _tagDTBOBJECT& found) { return Utf8cmp(found.name, name) == 0; });
}

uint32_t OdsClsGetObject(_tagODSTSK* task, const _tagGuid* objectId, _tagDTBOBJECT* record) {
  if (!task) return 36;
  return EntGetObject(task->hView, objectId, 0, record);
}

uint32_t OdsClsGetPath(_tagODSTSK* task, const _tagGuid* objectId, _tagDTBPATH_HDR* path,
                       uint32_t length) {
  if (!task) return 36;
  return EntGetPath(task->hView, objectId, 0, length, path);
}

uint32_t OdsClsUpdateConfigPageEx(_tagDTBOBJECT* entry, uint32_t word, uint32_t pageId,
                                  uint32_t pageLength) {
  // The entry is the first member of the scan record, so its address is the record's too. Passing
  // a standalone _tagDTBOBJECT would make the next line read beyond its end.
  const auto* scan = reinterpret_cast<const _tagODSSCAN*>(entry);
  // Keeps the low 32 bits of the handle: 0x100000002 is stored as 2.
  entry->otherInfo[0] = static_cast<uint32_t>(scan->hClassInstance);
  entry->otherInfo[1] = word;
  entry->otherInfo[2] = pageId;
  entry->otherInfo[3] = pageLength;
  return 0;
}

uint32_t OdsClsUpdateConfigPage(_tagDTBOBJECT* entry, uint32_t pageId, uint32_t pageLength) {
  return OdsClsUpdateConfigPageEx(entry, 0, pageId, pageLength);
}

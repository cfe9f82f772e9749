/*
 * Logs the changes made through an overlay view in its record hive and replays them later. A push
 * writes an entry after the last counted one, a pop only lowers the count, and a save stores the
 * count in record 0. Loading reads that count and runs the entries through the ordinary rename,
 * move and add functions. The view's count and hive handle are the shared state, and entries
 * pushed after the last save are not replayed.
 */
#include "dtb/service/redirection.h"

#include <cstring>

#include "dtb/service/add_object.h"
#include "dtb/service/move_object.h"
#include "dtb/service/rename_object.h"
#include "sup/file/record_file.h"
#include "sup/text/runtime_string.h"

namespace {

bool Active(const _tagDTBREQUEST* request) {
  return PrvIsOverlayRequest(request) && request->record->recordHive != 0;
}

// Records are never released, so the allocated ones are 0 to count - 1:
// allocating until number is among them makes it writable.
uint32_t Reach(uint64_t hive, uint32_t number) {
  uint32_t active = 0;
  uint32_t status = SvcGetNumberActiveRecords(hive, &active);
  // With 2 active records and number 3, records 2 and 3 are allocated and the loop ends at 4.
  for (uint32_t allocated = 0; status == 0 && active <= number; ++active)
    status = SvcAllocateRecord(hive, &allocated);
  return status;
}

uint32_t Write(uint64_t hive, uint32_t number, const _tagDTBREDIR& entry) {
  uint32_t status = Reach(hive, number);
  return status ? status : SvcWriteRecord(hive, number, &entry);
}

uint32_t Replay(_tagDTBREQUEST* request, const _tagDTBREDIR& entry) {
  switch (entry.kind) {
    case DTB_REDIRECT_RENAME:
      return DtbClsRenameObject(request, &entry.first, 0, entry.name, 0);
    case DTB_REDIRECT_MOVE:
      // For a move, first is the new parent and second the object.
      return DtbClsMoveObject(request, &entry.first, &entry.second, 0);
    case DTB_REDIRECT_ADDITION: {
      _tagGuid added;
      return DtbClsAddSimpleObject(request, &entry.first, 0, entry.classId, 0, entry.name, &added);
    }
    default:
      return 36;
  }
}

}  // namespace

uint32_t DtbClsPushRedirectionEntry(_tagDTBREQUEST* request, uint32_t kind, const _tagGuid* first,
                                    const _tagGuid* second, uint32_t classId, const char* name) {
  if (!Active(request)) return 0;
  _tagDTBVIEW* view = request->record;
  _tagDTBREDIR entry = {};
  entry.kind = kind;
  // Kept so that a replay can set the counter back to this value first.
  entry.nextOverlayId = view->nextOverlayId;
  entry.classId = classId;
  if (first) entry.first = *first;
  if (second) entry.second = *second;
  if (name) {
    // At most 255 bytes are copied into the zeroed entry, so its last byte stays 0.
    strncpy(entry.name, name, sizeof(entry.name) - 1);
    SvcTruncate(sizeof(entry.name), entry.name);
  }
  // Entries start at record 1 because record 0 holds the count. A push after a pop overwrites the
  // popped entry.
  if (uint32_t status = Write(view->recordHive, view->redirectionCount + 1, entry)) return status;
  ++view->redirectionCount;
  return 0;
}

uint32_t DtbClsPopRedirectionEntry(_tagDTBREQUEST* request) {
  if (Active(request) && request->record->redirectionCount > 0) --request->record->redirectionCount;
  return 0;
}

uint32_t DtbClsSaveRedirectionList(_tagDTBREQUEST* request) {
  if (!Active(request)) return 0;
  // Record 0's first word is the count.
  _tagDTBREDIR head = {};
  head.kind = request->record->redirectionCount;
  const uint64_t hive = request->record->recordHive;
  uint32_t status = Write(hive, 0, head);
  return status ? status : SvcFlushRecordCache(hive);
}

uint32_t DtbClsLoadRedirectionList(_tagDTBREQUEST* request) {
  if (!Active(request)) return 0;
  _tagDTBVIEW* view = request->record;
  const uint64_t hive = view->recordHive;
  _tagDTBREDIR head;
  // A hive without a readable record 0 has no saved list, which is not an error.
  if (SvcReadRecord(hive, 0, &head) != 0) return 0;
  // With the handle at 0 the view no longer counts as active, so pushes made during the replay do
  // nothing.
  view->recordHive = 0;
  // The whole saved count is taken, so later pushes go after the saved entries even if the replay
  // stops early.
  view->redirectionCount = head.kind;
  uint32_t status = 0;
  for (uint32_t number = 1; number <= head.kind; ++number) {
    _tagDTBREDIR entry;
    if ((status = SvcReadRecord(hive, number, &entry)) != 0) break;
    entry.name[sizeof(entry.name) - 1] = 0;
    view->nextOverlayId = entry.nextOverlayId;
    status = Replay(request, entry);
  }
  // A failed read leaves the loop by break and not by return, so the hive is attached again here
  // in that case too.
  view->recordHive = hive;
  return status;
}

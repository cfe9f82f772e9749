/*
 * Removes a link object's stored traces directly, without going through its class. Whatever is
 * needed from the records is read first, then the name key goes, then the name records, and the
 * primary record last.
 */
#include "dtb/service/delete_link_least.h"

#include <vector>

#include "dtb/service/object_records.h"

uint32_t PrvDeleteLinkRecords(_tagDTBREQUEST* request, const _tagGuid* linkId) {
  _tagDTBPRIMARY primary;
  char text[DTB_MAX_TEXT + 1];
  uint32_t status = DtbClsReadPrimary(request, linkId, &primary);
  if (status == 0) status = PrvReadObjectText(request, linkId, text, sizeof(text));
  if (status != 0) return status;
  std::vector<uint32_t> chain;
  // The count limit ends the walk even if the chain loops back on itself.
  for (uint32_t next = primary.firstNameRecord;
       next != DTB_NO_RECORD && chain.size() < DTB_MAX_NAME_RECORDS;) {
    _tagDTBNAMEREC record;
    if ((status = DtbClsReadObjectRecord(request, next, &record)) != 0) return status;
    chain.push_back(next);
    next = record.nextRecord;
  }
  if (!PrvIsOverlayRequest(request)) {
    _tagDTBNAMEKEY key;
    PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                   primary.classId, text, &key);
    // The key is rebuilt from the stored fields and text; 64, a key already gone, does not stop
    // the records from being released.
    if ((status = PrvDeleteNameKey(&key)) != 0 && status != 64) return status;
  }
  for (uint32_t number : chain)
    if ((status = DtbClsReleaseObjectRecord(request, number)) != 0) return status;
  return DtbClsReleaseObjectRecord(request, linkId->word[3]);
}

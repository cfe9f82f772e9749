/*
 * Makes and compares 16-byte ids; when the caller passes no value, the atomic counter in the
 * global record supplies the last word, so threads can create ids at the same time.
 */
#include "sup/core/object_id.h"

#include "sup/core/global_data.h"
#include "sup/core/qword.h"
#include "sup/core/status.h"
#include "sup/text/runtime_number.h"

uint32_t SvcNewGuidEx(uint32_t idClass, uint32_t value, _tagGuid* out) {
  if (!out) return SVC_BAD_ARGUMENT;
  out->word[0] = idClass ? idClass : GUID_CLASS_DEFAULT;
  SvcGetRandomValue(&out->word[1]);
  SvcGetRandomValue(&out->word[2]);
  out->word[3] = value ? value : SvcAtomicInc(&SvcGetGlobalDataEx()->objectIdCounter);
  return SVC_OK;
}

uint32_t SvcNewGuid(_tagGuid* out) { return SvcNewGuidEx(GUID_CLASS_DEFAULT, 0, out); }

int32_t SvcCompareGuid(const _tagGuid* a, const _tagGuid* b) {
  // Class first, then the counter, so that ids of one class sort by age.
  static const int kOrder[4] = {0, 3, 1, 2};
  // With equal classes, a word 3 of 5 against 7 gives -1 whatever the random words hold; those
  // decide only when class and word 3 are both equal.
  for (int i : kOrder) {
    if (a->word[i] < b->word[i]) return -1;
    if (a->word[i] > b->word[i]) return 1;
  }
  return 0;
}

uint32_t SvcIsNullGuid(const _tagGuid* id) {
  return (id->word[0] | id->word[1] | id->word[2] | id->word[3]) == 0 ? 1 : 0;
}

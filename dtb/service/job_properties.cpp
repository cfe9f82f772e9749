/*
 * Serves reads and writes of the job settings record on top of the base class's property
 * operations. Reads go through ReadSettings, which fetches the stored record or builds a default
 * and then computes the derived word afresh. A write to the view merges the caller's bytes into
 * such a copy and stores it under the settings id; requests for other ids pass straight to the
 * base class.
 */
#include "dtb/service/job_properties.h"

#include <cstring>

#include "dtb/service/get_object.h"

namespace {

enum : uint32_t { kJob = 265, kSnapshotJob = 834, kKeptBit = 0x8000 };

uint32_t Word(const uint8_t* record, size_t offset) {
  uint32_t word = 0;
  memcpy(&word, record + offset, sizeof(word));
  return word;
}

void SetWord(uint8_t* record, size_t offset, uint32_t word) {
  memcpy(record + offset, &word, sizeof(word));
}

// Both defaults contain 0xB000, so the derived word computed from them is 64 + 0x10000 = 0x10040,
// and the kept bit 0x8000 starts out set.
void DefaultSettings(uint32_t classId, uint8_t* record) {
  memset(record, 0, DTB_JOB_SETTINGS_SIZE);
  SetWord(record, 0, classId == kSnapshotJob ? 0x8B094 : 0x8B098);
  SetWord(record, 8, 3);
  SetWord(record, 12, 90);
}

// The whole stored record, or the default one; the derived word fresh.
uint32_t ReadSettings(const _tagDTBGETPROPOP* op, uint8_t* record, uint32_t* defaulted) {
  memset(record, 0, DTB_JOB_SETTINGS_SIZE);
  // A copy of the block is redirected to record, so the caller's id, buffer and length stay
  // untouched while all 31 bytes are fetched.
  _tagDTBGETPROPOP stored = *op;
  stored.propertyId = DTB_PROP_JOB_SETTINGS;
  stored.value = record;
  stored.length = DTB_JOB_SETTINGS_SIZE;
  uint32_t status = PrvCallBaseClass(kJob, DTB_OP_GET_PROPERTY, &stored);
  // 64 counts as a missing record and selects the default; other failures go back to the caller.
  if (status == 64) {
    DefaultSettings(op->classId, record);
    stored.defaulted = 1;
  } else if (status != 0) {
    return status;
  }
  SetWord(record, 4, PrvJobDerivedWord(Word(record, 0)));
  *defaulted = stored.defaulted;
  return 0;
}

}  // namespace

uint32_t PrvJobDerivedWord(uint32_t settings) {
  uint32_t derived = 0;
  switch (settings & 0x1C00) {
    case 0x400:
      derived = 16;
      break;
    case 0x800:
      derived = 96;
      break;
    case 0x1000:
      derived = 64;
      break;
  }
  if (settings & 0x2000) derived += 0x10000;
  return derived;
}

uint32_t PrvJobGetProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  if (op->propertyId != DTB_PROP_JOB_SETTINGS && op->propertyId != DTB_PROP_JOB_SETTINGS_VIEW)
    return PrvCallBaseClass(kJob, DTB_OP_GET_PROPERTY, op);
  uint8_t record[DTB_JOB_SETTINGS_SIZE];
  uint32_t status = ReadSettings(op, record, &op->defaulted);
  if (status != 0) return status;
  // A shorter buffer gets the leading bytes only; a longer length is cut to 31, which tells the
  // caller how much was filled.
  if (op->length > DTB_JOB_SETTINGS_SIZE) op->length = DTB_JOB_SETTINGS_SIZE;
  memcpy(op->value, record, op->length);
  return 0;
}

uint32_t PrvJobPutProperty(void* block) {
  _tagDTBGETPROPOP* op = static_cast<_tagDTBGETPROPOP*>(block);
  if (op->propertyId != DTB_PROP_JOB_SETTINGS_VIEW)
    return PrvCallBaseClass(kJob, DTB_OP_PUT_PROPERTY, op);
  if (op->length < DTB_JOB_SETTINGS_SIZE) return 36;
  const uint8_t* update = static_cast<const uint8_t*>(op->value);
  uint8_t merged[DTB_JOB_SETTINGS_SIZE];
  uint32_t defaulted = 0;
  uint32_t status = ReadSettings(op, merged, &defaulted);
  if (status != 0) return status;
  // Bytes 16 to 19 and bit 15 of the settings word are the service's own.
  memcpy(merged + 4, update + 4, 12);
  // The caller's derived word at bytes 4 to 7 is stored as given, which is harmless because each
  // read here computes it again.
  memcpy(merged + 20, update + 20, DTB_JOB_SETTINGS_SIZE - 20);
  // With 0x8B098 stored and 0x1000 in the update, the result is 0x1000 | 0x8000 = 0x9000.
  SetWord(merged, 0, (Word(update, 0) & ~kKeptBit) | (Word(merged, 0) & kKeptBit));
  _tagDTBGETPROPOP settings = *op;
  settings.propertyId = DTB_PROP_JOB_SETTINGS;
  settings.value = merged;
  settings.length = DTB_JOB_SETTINGS_SIZE;
  return PrvCallBaseClass(kJob, DTB_OP_PUT_PROPERTY, &settings);
}

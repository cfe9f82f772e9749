/*
 * Stores, reads and renames an object's text, which is spread over the primary record and a chain
 * of name records, with a name key that leads from the parent and name to the primary record's
 * number. A store allocates the first record, adds the key, allocates the rest and writes the
 * chain, undoing these steps on failure. A rename exchanges the key and then grows or shrinks the
 * existing chain. Both share Split and WriteChain, and both leave the name index alone for overlay
 * requests. The text length is checked before Split, which sets no limit on the number of parts.
 */
#include "dtb/service/object_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "dtb/service/catalog_files.h"
#include "sup/file/index_file.h"

namespace {

bool CaseSensitive(uint32_t nameType) { return nameType == 3 || nameType == 4; }

uint64_t NameIndex() { return DtbState().files[DTB_FILE_NAME_INDEX]; }

// The text split by bytes: 319 for the primary record, 483 per name record.
std::vector<std::string> Split(const char* text) {
  // A text of 1000 bytes gives parts of 319, 483 and 198. The first part is there even for an
  // empty text, so parts[0] can be used without a test. A cut may fall inside a multi-byte
  // character, which is whole again once the parts are joined.
  std::vector<std::string> parts;
  size_t length = strlen(text);
  parts.push_back(std::string(text, std::min<size_t>(length, DTB_PRIMARY_TEXT)));
  for (size_t at = DTB_PRIMARY_TEXT; at < length; at += DTB_NAMEREC_TEXT)
    parts.push_back(std::string(text + at, std::min<size_t>(length - at, DTB_NAMEREC_TEXT)));
  return parts;
}

_tagDTBNAMEREC NameRecord(const _tagGuid& owner, uint32_t next, uint32_t sequence,
                          const std::string& part) {
  _tagDTBNAMEREC record;
  // The zero fill marks the end of a short part, which the reader finds with strnlen.
  memset(&record, 0, sizeof(record));
  record.magic = DTB_NAMEREC_MAGIC;
  record.objectId = owner;
  record.nextRecord = next;
  record.sequence = sequence;
  memcpy(record.text, part.data(), part.size());
  return record;
}

// Writes the primary record and a name record per further part, chained
// through ids (one per part after the first).
uint32_t WriteChain(_tagDTBREQUEST* request, const _tagGuid& id, _tagDTBPRIMARY* primary,
                    const std::vector<std::string>& parts, const std::vector<uint32_t>& ids) {
  // Clears the old text first, so a shorter new name leaves no tail of the previous one.
  memset(primary->text, 0, sizeof(primary->text));
  memcpy(primary->text, parts[0].data(), parts[0].size());
  primary->firstNameRecord = ids.empty() ? DTB_NO_RECORD : ids[0];
  uint32_t status = DtbClsWriteObjectRecord(request, id.word[3], primary);
  for (size_t i = 0; status == 0 && i < ids.size(); ++i) {
    // ids must hold exactly one entry fewer than parts, since ids[i] stores parts[i + 1]. With ids
    // 40 and 41 the primary record points to 40, 40 to 41, and 41 ends the chain with
    // DTB_NO_RECORD; their sequence numbers are 1 and 2.
    uint32_t next = i + 1 < ids.size() ? ids[i + 1] : DTB_NO_RECORD;
    _tagDTBNAMEREC record = NameRecord(id, next, static_cast<uint32_t>(i + 1), parts[i + 1]);
    status = DtbClsWriteObjectRecord(request, ids[i], &record);
  }
  return status;
}

}  // namespace

uint32_t PrvAddNameKey(_tagDTBNAMEKEY* key, uint32_t recordId, _tagGuid* existing) {
  // The index has to be part of the catalog change before it is touched; if joining fails, it is
  // left as it was.
  if (uint32_t status = PrvJoinCatalogChange(DTB_FILE_NAME_INDEX)) return status;
  uint32_t value = recordId;
  uint32_t status = SvcAddKey(NameIndex(), key, &value);
  // The holder's id is built from value and the key's serial number as they stand after the call,
  // so the caller's key may no longer be the one it passed in.
  if (status == 62 && existing) DtbClsSetRecordId(value, key->serialNumber, existing);
  return status;
}

uint32_t PrvDeleteNameKey(const _tagDTBNAMEKEY* key) {
  if (uint32_t status = PrvJoinCatalogChange(DTB_FILE_NAME_INDEX)) return status;
  return SvcDeleteKey(NameIndex(), key);
}

void PrvMakeNameKey(uint32_t parentRecord, uint32_t serial, uint32_t objectFlags, uint32_t nameType,
                    uint32_t classId, const char* name, _tagDTBNAMEKEY* key) {
  // Zeroing everything gives equal inputs equal bytes, which a rename needs when it rebuilds the
  // old key to delete it.
  memset(key, 0, sizeof(*key));
  key->parentRecord = parentRecord;
  key->serialNumber = serial;
  key->keyFlags =
      static_cast<uint16_t>(((objectFlags & DTB_OBJ_CONTAINER) ? DTB_KEY_CONTAINER : 0) |
                            (CaseSensitive(nameType) ? DTB_KEY_CASE_SENSITIVE : 0));
  key->classId = classId;
  // A name longer than the field is cut, and the byte left over from the memset ends it.
  strncpy(key->name, name, sizeof(key->name) - 1);
}

uint32_t PrvStoreObjectRecords(_tagDTBREQUEST* request, const _tagDTBOBJECT* object,
                               const char* text, uint32_t recordFlags, _tagGuid* objectId) {
  if (!text[0]) return 1003;
  if (strlen(text) > DTB_MAX_TEXT) return 36;
  std::vector<std::string> parts = Split(text);
  uint32_t first = 0;
  // The record comes before the key because the key's value is this record number, and the number
  // and a fresh serial make up the new id.
  uint32_t status = DtbClsAllocateObjectRecord(request, &first);
  if (status != 0) return status;
  _tagGuid id;
  DtbClsSetRecordId(first, PrvNextSerialNumber(request), &id);
  std::vector<uint32_t> ids;
  _tagDTBNAMEKEY key;
  bool keyed = false;
  if (!PrvIsOverlayRequest(request)) {
    PrvMakeNameKey(object->parentId.word[3], id.word[2], object->flags, object->nameType,
                   object->classId, text, &key);
    // Adding the key this early finds a duplicate name before any name record is allocated. keyed
    // remembers whether the key is ours, so that the cleanup never deletes the key of the existing
    // object.
    status = PrvAddNameKey(&key, first, objectId);
    keyed = status == 0;
  }
  for (size_t i = 1; status == 0 && i < parts.size(); ++i) {
    uint32_t number = 0;
    status = DtbClsAllocateObjectRecord(request, &number);
    // Each number is noted as soon as it is allocated, so a failure halfway releases exactly those
    // obtained.
    if (status == 0) ids.push_back(number);
  }
  _tagDTBPRIMARY primary;
  memset(&primary, 0, sizeof(primary));
  primary.magic = DTB_PRIMARY_MAGIC;
  primary.serialNumber = id.word[2];
  primary.classId = object->classId;
  primary.parentId = object->parentId;
  // For an object that is not a link, linkId stays zero whatever the caller's object holds.
  if (object->flags & DTB_OBJ_LINK) primary.linkId = object->linkId;
  // The stored flags come from recordFlags, while the key above was made from object->flags. A
  // rename rebuilds that key from the stored flags, so the container bit must agree in both.
  primary.flags = recordFlags;
  primary.storedWord = object->storedWord;
  primary.createTime = object->createTime;
  primary.modifyTime = object->modifyTime;
  primary.size = object->size;
  primary.subClassId = object->subClassId;
  memcpy(primary.otherInfo, object->otherInfo, sizeof(primary.otherInfo));
  primary.nameType = object->nameType;
  if (status == 0) status = WriteChain(request, id, &primary, parts, ids);
  if (status != 0) {
    // Nothing of a failed store stays: its key and every record go.
    if (keyed) PrvDeleteNameKey(&key);
    for (uint32_t number : ids) DtbClsReleaseObjectRecord(request, number);
    DtbClsReleaseObjectRecord(request, first);
    return status;
  }
  *objectId = id;
  return 0;
}

uint32_t PrvReadObjectText(_tagDTBREQUEST* request, const _tagGuid* objectId, char* text,
                           uint32_t size) {
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, objectId, &primary);
  if (status != 0) return status;
  std::string whole(primary.text, strnlen(primary.text, sizeof(primary.text)));
  uint32_t next = primary.firstNameRecord;
  // A chain never holds more records than the file has; the bound stops a
  // damaged chain that loops.
  for (uint32_t hops = 0; next != DTB_NO_RECORD; ++hops) {
    if (hops > 64) return DTB_STATUS_BAD_OBJECT_ID;
    _tagDTBNAMEREC record;
    if ((status = DtbClsReadObjectRecord(request, next, &record)) != 0) return status;
    if ((status = DtbClsCheckNameRecord(&record)) != 0) return status;
    whole.append(record.text, strnlen(record.text, sizeof(record.text)));
    next = record.nextRecord;
  }
  // size counts the terminator: the longest text of 1768 bytes needs 1769. A smaller buffer gets
  // 96 and is not written to.
  if (whole.size() + 1 > size) return 96;
  memcpy(text, whole.c_str(), whole.size() + 1);
  return 0;
}

uint32_t PrvRenameObjectRecords(_tagDTBREQUEST* request, const _tagGuid* objectId, const char* name,
                                uint32_t nameType) {
  if (!name || !name[0]) return 36;
  if (strlen(name) > DTB_MAX_TEXT) return 36;
  char old[DTB_MAX_TEXT + 1];
  _tagDTBPRIMARY primary;
  uint32_t status = DtbClsReadPrimary(request, objectId, &primary);
  if (status == 0) status = PrvReadObjectText(request, objectId, old, sizeof(old));
  if (status != 0) return status;
  uint32_t newType = nameType ? nameType : primary.nameType;
  // The same text with a different name type still goes on, because the type decides the key's
  // case flag and is stored in the primary record.
  if (strcmp(old, name) == 0 && newType == primary.nameType) return 0;
  uint32_t recordId = objectId->word[3];
  if (!PrvIsOverlayRequest(request)) {
    _tagDTBNAMEKEY oldKey, newKey;
    PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                   primary.classId, old, &oldKey);
    PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, newType,
                   primary.classId, name, &newKey);
    // The old key goes before the new one is added, so the object cannot collide with itself. A 64
    // is accepted: a key that is already absent does not stop the rename.
    if ((status = PrvDeleteNameKey(&oldKey)) != 0 && status != 64) return status;
    if ((status = PrvAddNameKey(&newKey, recordId, nullptr)) != 0) {
      PrvAddNameKey(&oldKey, recordId, nullptr);
      return status;
    }
  }
  // The chain as it is: the primary record, then at most three name records.
  std::vector<uint32_t> ids;
  for (uint32_t next = primary.firstNameRecord;
       next != DTB_NO_RECORD && ids.size() < DTB_MAX_NAME_RECORDS;) {
    _tagDTBNAMEREC record;
    if ((status = DtbClsReadObjectRecord(request, next, &record)) != 0) return status;
    if ((status = DtbClsCheckNameRecord(&record)) != 0) return status;
    ids.push_back(next);
    next = record.nextRecord;
  }
  std::vector<std::string> parts = Split(name);
  // Records already in the chain are reused, and only the shortfall is allocated.
  while (ids.size() + 1 < parts.size()) {
    uint32_t number = 0;
    if ((status = DtbClsAllocateObjectRecord(request, &number)) != 0) return status;
    ids.push_back(number);
  }
  // Surplus records are released. Going from three parts to one, both ids are released, the list
  // becomes empty and WriteChain ends the chain at the primary record.
  for (size_t i = parts.size() - 1; i < ids.size(); ++i) DtbClsReleaseObjectRecord(request, ids[i]);
  ids.resize(parts.size() - 1);
  primary.nameType = newType;
  _tagGuid id = *objectId;
  // The serial number is taken from the stored record and not from the caller's id, so the name
  // records carry the object's real id.
  id.word[2] = primary.serialNumber;
  return WriteChain(request, id, &primary, parts, ids);
}

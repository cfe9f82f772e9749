/*
 * Brings the name and property indexes back into agreement with the record files. PrvCheckCatalog
 * runs names, properties and hive maps in turn, counts the repairs and commits them. For each
 * index CheckKeys walks the keys, lets a judge compare each with its record and deletes those that
 * fail; a walk over the records then adds keys for those not in the keyed set. That set links the
 * two halves: it must hold exactly the records whose key was kept.
 */
#include "dtb/service/catalog_check.h"

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "dtb/service/catalog_files.h"
#include "dtb/service/catalog_records.h"
#include "dtb/service/hives.h"
#include "dtb/service/object_records.h"
#include "sup/core/object_id.h"
#include "sup/file/index_file.h"
#include "sup/file/record_file.h"
#include "sup/trace/trace.h"

namespace {

typedef std::vector<uint8_t> Key;

uint64_t File(DtbFile file) { return DtbState().files[file]; }

// What a key's judge decides.
enum Verdict { kKeep, kDrop };

// A failed read of the record a key names: past the end the key is wrong,
// any other failure stops the check.
uint32_t ReadFor(DtbFile file, uint32_t number, void* buffer, bool* missing) {
  // Status 18 becomes *missing with result 0; the buffer then holds no record for this number and
  // must not be judged.
  uint32_t status = SvcReadRecord(File(file), number, buffer);
  *missing = status == 18;
  return *missing ? 0 : status;
}

// The key the add path gives a primary record; false when its text cannot
// be read.
bool ExpectedNameKey(uint32_t number, const _tagDTBPRIMARY& primary, _tagDTBNAMEKEY* key) {
  _tagDTBREQUEST request = {};
  _tagGuid id;
  DtbClsSetRecordId(number, primary.serialNumber, &id);
  char text[DTB_MAX_TEXT + 1];
  if (PrvReadObjectText(&request, &id, text, sizeof(text)) != 0) return false;
  PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                 primary.classId, text, key);
  return true;
}

// True when the property record's object has its primary record.
uint32_t ObjectExists(const _tagGuid& objectId, bool* exists) {
  _tagDTBPRIMARY primary;
  uint32_t recordId = 0;
  *exists = false;
  // An id that yields no record number counts as a missing object, not as a failure, so its
  // property is dropped instead of stopping the check.
  if (DtbClsGetRecordId(&objectId, &recordId) != 0) return 0;
  bool missing = false;
  uint32_t status = ReadFor(DTB_FILE_OBJECTS, recordId, &primary, &missing);
  if (status == 0 && !missing) *exists = DtbClsCheckPrimaryRecord(&objectId, &primary) == 0;
  return status;
}

// Walks the index, collecting the keys judge drops. The walk's own failure
// comes back in *walkFailure (the index cannot be walked); judge's stops it.
uint32_t WalkIndex(DtbFile file,
                   const std::function<uint32_t(const uint8_t*, uint32_t, Verdict*)>& judge,
                   std::vector<Key>* dropped, uint32_t* walkFailure) {
  uint64_t cursor = 0;
  *walkFailure = 0;
  uint32_t status = SvcAllocateIndexCursor(File(file), &cursor);
  if (status != 0) return status;
  uint8_t key[SYSIDX_MAX_KEY];
  uint32_t value = 0;
  uint32_t step = SvcFindFirstIndexKey(cursor, key, &value);
  while (step == 0) {
    Verdict verdict = kKeep;
    if ((status = judge(key, value, &verdict)) != 0) break;
    // Keys are only collected here and deleted by CheckKeys after the cursor is released, so the
    // index does not change under the walk.
    if (verdict == kDrop) dropped->push_back(Key(key, key + sizeof(key)));
    step = SvcFindNextIndexKey(cursor, key, &value);
  }
  SvcReleaseIndexCursor(cursor);
  // 64 is the normal end of the keys. Another step status is a walk failure, but only if the judge
  // did not fail first.
  if (status == 0 && step != 64) *walkFailure = step;
  return status;
}

// Walks the index and deletes the keys judge drops; an index that cannot
// be walked is made anew, empty, and *kept cleared with it.
uint32_t CheckKeys(DtbFile file,
                   const std::function<uint32_t(const uint8_t*, uint32_t, Verdict*)>& judge,
                   std::set<uint32_t>* kept, uint32_t* repairs) {
  std::vector<Key> dropped;
  uint32_t walkFailure = 0;
  uint32_t status = WalkIndex(file, judge, &dropped, &walkFailure);
  if (status != 0) return status;
  if (walkFailure != 0) {
    // The new index is empty, so no record may count as keyed; the caller's record walk then adds
    // the keys again. Making the file anew counts as one repair, apart from the keys added later.
    kept->clear();
    ++*repairs;
    return PrvRemakeIndexFile(file);
  }
  for (const Key& key : dropped) {
    if ((status = PrvJoinCatalogChange(file)) != 0) return status;
    // 64 means the key is already gone, which is the wanted result.
    if ((status = SvcDeleteKey(File(file), key.data())) != 0 && status != 64) return status;
    ++*repairs;
  }
  return 0;
}

// Adds a record's missing key; 62 when another record holds it.
uint32_t AddKey(DtbFile file, void* key, uint32_t number) {
  uint32_t status = PrvJoinCatalogChange(file);
  uint32_t value = number;
  if (status == 0) status = SvcAddKey(File(file), key, &value);
  return status;
}

uint32_t CheckNames(uint32_t* repairs) {
  std::set<uint32_t> keyed;
  // One buffer serves both passes: the judge reads into it first, then PrvWalkRecords refills it
  // before each visit.
  _tagDTBPRIMARY primary;
  uint32_t status = CheckKeys(
      DTB_FILE_NAME_INDEX,
      [&](const uint8_t* bytes, uint32_t value, Verdict* verdict) {
        const _tagDTBNAMEKEY* key = reinterpret_cast<const _tagDTBNAMEKEY*>(bytes);
        bool missing = false;
        uint32_t read = ReadFor(DTB_FILE_OBJECTS, value, &primary, &missing);
        if (read != 0) return read;
        _tagDTBNAMEKEY expected;
        // The stored key's bytes are not trusted to hold a NUL.
        uint32_t length = static_cast<uint32_t>(DTB_NAME_KEY_FIXED +
                                                strnlen(key->name, sizeof(key->name) - 1) + 1);
        // The tests run in this order because primary is valid only when not missing, and expected
        // only after ExpectedNameKey succeeds. If two keys lead to record 12, the first match
        // enters keyed and the second is dropped. Equal lengths are required before memcmp, so it
        // compares whole keys and not a common prefix.
        bool matches = !missing && primary.magic == DTB_PRIMARY_MAGIC && !keyed.count(value) &&
                       ExpectedNameKey(value, primary, &expected) &&
                       PrvNameKeyLength(&expected) == length && memcmp(&expected, key, length) == 0;
        *verdict = matches ? kKeep : kDrop;
        if (matches) keyed.insert(value);
        return 0u;
      },
      &keyed, repairs);
  if (status != 0) return status;
  return PrvWalkRecords(DTB_FILE_OBJECTS, &primary, [&](uint32_t number) {
    if (primary.magic != DTB_PRIMARY_MAGIC || keyed.count(number)) return 0u;
    _tagDTBNAMEKEY key;
    // Returning 0 after the message lets the walk go on: one record without a key does not fail
    // the check.
    if (!ExpectedNameKey(number, primary, &key)) {
      Msg(CRITICAL, "Dtb: Catalog object record %d has an unreadable name, left without a key",
          number);
      return 0u;
    }
    uint32_t added = AddKey(DTB_FILE_NAME_INDEX, &key, number);
    if (added == 62) {
      Msg(CRITICAL, "Dtb: Catalog object record %d has the name of another, left without a key",
          number);
      return 0u;
    }
    if (added == 0) ++*repairs;
    return added;
  });
}

uint32_t CheckProperties(uint32_t* repairs) {
  std::set<uint32_t> keyed;
  std::unique_ptr<_tagDTBPROPREC> record(new _tagDTBPROPREC());
  uint32_t status = CheckKeys(
      DTB_FILE_PROPERTY_INDEX,
      [&](const uint8_t* bytes, uint32_t value, Verdict* verdict) {
        _tagDTBPROPKEY key;
        memcpy(&key, bytes, sizeof(key));
        bool missing = false, exists = false;
        uint32_t read = ReadFor(DTB_FILE_PROPERTIES, value, record.get(), &missing);
        if (read == 0) read = ObjectExists(key.objectId, &exists);
        if (read != 0) return read;
        bool matches = !missing && exists && record->magic == DTB_PROPREC_MAGIC &&
                       !keyed.count(value) &&
                       SvcCompareGuid(&record->objectId, &key.objectId) == 0 &&
                       record->propertyId == key.propertyId;
        *verdict = matches ? kKeep : kDrop;
        if (matches) keyed.insert(value);
        return 0u;
      },
      &keyed, repairs);
  if (status != 0) return status;
  _tagDTBREQUEST request = {};
  return PrvWalkRecords(DTB_FILE_PROPERTIES, record.get(), [&](uint32_t number) {
    if (record->magic != DTB_PROPREC_MAGIC || keyed.count(number)) return 0u;
    bool exists = false;
    uint32_t result = ObjectExists(record->objectId, &exists);
    if (result != 0) return result;
    // For a removed object the condition below stops before AddKey and the record is released. For
    // a live one AddKey runs, and only 62 leads to the release; another failure is returned as it
    // is.
    _tagDTBPROPKEY key = {record->objectId, record->propertyId};
    // A property of a removed object, or a second record of a keyed
    // property, which no reader reaches.
    if (!exists || (result = AddKey(DTB_FILE_PROPERTY_INDEX, &key, number)) == 62)
      result = DtbClsReleasePropertyRecord(&request, number);
    // Counts an added key and a released record alike.
    if (result == 0) ++*repairs;
    return result;
  });
}

}  // namespace

uint32_t PrvCheckCatalog() {
  DtbServiceState& state = DtbState();
  // Set before any work, so that a failure leaves the check owed and PrvCloseDatabase keeps its
  // marker.
  state.checkPending = true;
  uint32_t repairs = 0;
  uint32_t status = CheckNames(&repairs);
  if (status == 0) status = CheckProperties(&repairs);
  if (status == 0) status = PrvCheckHiveMaps(&repairs);
  // Runs even after a failure, because files that joined the change must leave their batch; the
  // earlier status still wins over the commit's.
  uint32_t committed = PrvCommitCatalogChange();
  if (status == 0) status = committed;
  if (status != 0) {
    Msg(CRITICAL, "Dtb: Catalog check failed (%e)", status);
    return status;
  }
  if (repairs) Msg(CRITICAL, "Dtb: Catalog check repaired %d keys and records", repairs);
  state.checkPending = false;
  return 0;
}

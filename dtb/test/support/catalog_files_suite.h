// A library start with the catalog's texts and lock and the catalog files
// in C:\db, and a walk that tells whether the indexes agree with the
// records, read through the record and index file calls alone.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dtb/service/catalog_files.h"
#include "dtb/service/object_records.h"
#include "dtb/service/startup.h"
#include "sup/config/path_map.h"
#include "sup/core/resource_lock.h"
#include "sup/file/index_file.h"
#include "sup/file/record_file.h"
#include "sup/test/support/library_machine.h"

// Start: the library start under the catalog (LibrarySuite, or
// ModuleSuite where instances must run).
template <typename Start>
class CatalogFilesSuiteOn : public Start {
 protected:
  // The base start runs first because the link is made under the machine's root, and the link
  // stands before the texts are loaded. An ASSERT that fails leaves the function, so the later
  // steps are then not run.
  static void SetUpTestSuite() {
    Start::SetUpTestSuite();
    std::filesystem::create_directory_symlink(std::string(KT_STAGE_DIR) + "/resource",
                                              LibraryMachine::root() / "C" / "App" / "resource");
    ASSERT_EQ(PrvDtbLoadMessage(), 0u);
    DtbServiceState& state = DtbState();
    ASSERT_EQ(SvcAllocateResourceLockEx("Dtb: Catalog Lock", &state.lockHandle, &state.lockRecord),
              0u);
  }
  // Undoes the set-up in reverse order, with the library itself last, because releasing the lock
  // and the texts still calls into it.
  static void TearDownTestSuite() {
    DtbServiceState& state = DtbState();
    SvcReleaseResourceLockEx(state.lockHandle, &state.lockRecord);
    PrvDtbUnloadMessage();
    Start::TearDownTestSuite();
  }

  static std::filesystem::path Db() { return LibraryMachine::root() / "C" / "db"; }
  // An empty catalog directory; nothing opened.
  static void FreshDb() {
    // No error arises when the directory does not exist yet, so a first test can begin here as
    // well as a later one.
    std::filesystem::remove_all(Db());
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\db"), 0u);
  }

  // Walks both indexes and both keyed record files: each key leads to the
  // record it was made from, each primary and property record is one key's
  // value, each property's object has its primary record.
  static ::testing::AssertionResult IndexesAgree() {
    // The handles come from the shared service state, so the catalog files must be open before the
    // walk.
    const uint64_t* files = DtbState().files;
    _tagDTBREQUEST request = {};
    // Reading a missing entry gives 0, so a record that no key led to shows up as one with 0 keys
    // in the scans below.
    std::map<uint32_t, uint32_t> nameKeys, propertyKeys;  // record -> keys
    uint64_t cursor = 0;
    if (SvcAllocateIndexCursor(files[DTB_FILE_NAME_INDEX], &cursor) != 0)
      return ::testing::AssertionFailure() << "no cursor";
    _tagDTBNAMEKEY key;
    // The status of the last cursor call drives the loop: 0 means that a key and its record number
    // were read.
    uint32_t value = 0, step = SvcFindFirstIndexKey(cursor, &key, &value);
    for (; step == 0; step = SvcFindNextIndexKey(cursor, &key, &value)) {
      _tagDTBPRIMARY primary;
      _tagGuid id;
      char text[DTB_MAX_TEXT + 1];
      _tagDTBNAMEKEY expected;
      if (SvcReadRecord(files[DTB_FILE_OBJECTS], value, &primary) != 0 ||
          primary.magic != DTB_PRIMARY_MAGIC)
        return ::testing::AssertionFailure() << "name key " << key.name << " without a record";
      // The text is read by object id, so the id is first built from the record number and the
      // serial number kept in the record.
      DtbClsSetRecordId(value, primary.serialNumber, &id);
      if (PrvReadObjectText(&request, &id, text, sizeof(text)) != 0)
        return ::testing::AssertionFailure() << "record " << value << " has no text";
      // The key is made again from the record's present fields and text. A record renamed or moved
      // without its index entry being changed gives different bytes here.
      PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags,
                     primary.nameType, primary.classId, text, &expected);
      // Only the length in use of the stored key is compared, so bytes behind it do not count.
      if (memcmp(&expected, &key, PrvNameKeyLength(&key)) != 0)
        return ::testing::AssertionFailure()
               << "name key " << key.name << " leads to record " << value << " named " << text;
      ++nameKeys[value];
    }
    SvcReleaseIndexCursor(cursor);
    // 64 is how a walk ends after the last key; another status means that it broke off early and
    // the counts are incomplete.
    if (step != 64) return ::testing::AssertionFailure() << "name index walk " << step;

    std::unique_ptr<_tagDTBPROPREC> property(new _tagDTBPROPREC());
    SvcAllocateIndexCursor(files[DTB_FILE_PROPERTY_INDEX], &cursor);
    _tagDTBPROPKEY propertyKey;
    // The buffer has room for the longest index key; only the leading part that forms a property
    // key is copied out.
    uint8_t bytes[SYSIDX_MAX_KEY];
    for (step = SvcFindFirstIndexKey(cursor, bytes, &value); step == 0;
         step = SvcFindNextIndexKey(cursor, bytes, &value)) {
      memcpy(&propertyKey, bytes, sizeof(propertyKey));
      if (SvcReadRecord(files[DTB_FILE_PROPERTIES], value, property.get()) != 0 ||
          property->magic != DTB_PROPREC_MAGIC ||
          memcmp(&property->objectId, &propertyKey.objectId, sizeof(_tagGuid)) != 0 ||
          property->propertyId != propertyKey.propertyId)
        return ::testing::AssertionFailure() << "property key leads to another record " << value;
      ++propertyKeys[value];
    }
    SvcReleaseIndexCursor(cursor);
    if (step != 64) return ::testing::AssertionFailure() << "property index walk " << step;

    // The walks above started from the keys; these scans start from the records and so find those
    // that no key leads to.
    _tagSYSRECHDR header;
    SvcGetRecordFileHeader(files[DTB_FILE_OBJECTS], &header);
    for (uint32_t number = 0; number < header.extent; ++number) {
      _tagDTBPRIMARY primary;
      if (SvcReadRecord(files[DTB_FILE_OBJECTS], number, &primary) != 0) break;
      // Exactly one key is right: 0 means the record cannot be found by name, 2 that two entries
      // share it. Records without the magic are passed over.
      if (primary.magic == DTB_PRIMARY_MAGIC && nameKeys[number] != 1)
        return ::testing::AssertionFailure()
               << "object record " << number << " has " << nameKeys[number] << " keys";
    }
    SvcGetRecordFileHeader(files[DTB_FILE_PROPERTIES], &header);
    for (uint32_t number = 0; number < header.extent; ++number) {
      if (SvcReadRecord(files[DTB_FILE_PROPERTIES], number, property.get()) != 0) break;
      if (property->magic != DTB_PROPREC_MAGIC) continue;
      if (propertyKeys[number] != 1)
        return ::testing::AssertionFailure()
               << "property record " << number << " has " << propertyKeys[number] << " keys";
      _tagDTBPRIMARY primary;
      // A property record can agree with its key and still belong to an object that is gone, so
      // the owner is read as well.
      if (DtbClsReadPrimary(&request, &property->objectId, &primary) != 0)
        return ::testing::AssertionFailure() << "property record " << number << " has no object";
    }
    return ::testing::AssertionSuccess();
  }
};

using CatalogFilesSuite = CatalogFilesSuiteOn<LibrarySuite>;

// The records of the catalog files: the primary record and the name records
// of the object record file, the property records, and the keys of the name
// and property indexes. Packed, little-endian, as they lie on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sup/core/sup_types.h"

enum : uint32_t {
  DTB_PRIMARY_MAGIC = 0x67110001,
  DTB_NAMEREC_MAGIC = 0x67110002,
  DTB_PROPREC_MAGIC = 0x67110005,
  DTB_OBJECT_RECORD_SIZE = 512,
  DTB_HEADER_RECORD_SIZE = 1024,
  DTB_PROPERTY_RECORD_SIZE = 12024,
  DTB_PROPERTY_VALUE_SIZE = 12000,
  DTB_PRIMARY_TEXT = 319,  // bytes of text in the primary record, then a NUL
  DTB_NAMEREC_TEXT = 483,  // bytes of text per name record, then a NUL
  DTB_MAX_NAME_RECORDS = 3,
  DTB_NO_RECORD = 0xFFFFFFFF,
  DTB_ANY_SERIAL = 0xFFFFFFFF,
  DTB_OVERLAY_FIRST_ID = 0xF0000000,
  DTB_NAME_KEY_FIXED = 14,
  DTB_PROP_KEY_SIZE = 20,
  DTB_RECORD_FLAG_MASK = 0xFFFFF,  // the object flags kept in a primary record
};

#pragma pack(push, 1)

struct _tagDTBPRIMARY {
  uint32_t magic;
  uint32_t serialNumber;
  uint32_t classId;
  _tagGuid parentId;
  _tagGuid linkId;
  uint32_t firstNameRecord;
  uint32_t flags;
  uint32_t storedWord;
  uint64_t createTime;
  uint64_t modifyTime;
  uint64_t loadedTime;
  uint64_t size;
  uint32_t subClassId;
  uint32_t otherInfo[24];
  uint32_t nameType;
  char text[DTB_PRIMARY_TEXT + 1];
};
static_assert(offsetof(_tagDTBPRIMARY, serialNumber) == 4, "serial at 4");
static_assert(offsetof(_tagDTBPRIMARY, classId) == 8, "class at 8");
static_assert(offsetof(_tagDTBPRIMARY, parentId) == 12, "parent at 12");
static_assert(offsetof(_tagDTBPRIMARY, linkId) == 28, "link target at 28");
static_assert(offsetof(_tagDTBPRIMARY, firstNameRecord) == 44, "first name record at 44");
static_assert(offsetof(_tagDTBPRIMARY, flags) == 48, "record flags at 48");
static_assert(offsetof(_tagDTBPRIMARY, storedWord) == 52, "stored word at 52");
static_assert(offsetof(_tagDTBPRIMARY, createTime) == 56, "create time at 56");
static_assert(offsetof(_tagDTBPRIMARY, modifyTime) == 64, "modify time at 64");
static_assert(offsetof(_tagDTBPRIMARY, loadedTime) == 72, "loaded time at 72");
static_assert(offsetof(_tagDTBPRIMARY, size) == 80, "size at 80");
static_assert(offsetof(_tagDTBPRIMARY, subClassId) == 88, "sub class at 88");
static_assert(offsetof(_tagDTBPRIMARY, otherInfo) == 92, "other info at 92");
static_assert(offsetof(_tagDTBPRIMARY, nameType) == 188, "name type at 188");
static_assert(offsetof(_tagDTBPRIMARY, text) == 192, "text at 192");
static_assert(sizeof(_tagDTBPRIMARY) == DTB_OBJECT_RECORD_SIZE, "primary record is 512 bytes");

struct _tagDTBNAMEREC {
  uint32_t magic;
  _tagGuid objectId;
  uint32_t nextRecord;
  uint32_t sequence;
  char text[DTB_NAMEREC_TEXT + 1];
};
static_assert(offsetof(_tagDTBNAMEREC, objectId) == 4, "owner at 4");
static_assert(offsetof(_tagDTBNAMEREC, nextRecord) == 20, "next at 20");
static_assert(offsetof(_tagDTBNAMEREC, sequence) == 24, "sequence at 24");
static_assert(offsetof(_tagDTBNAMEREC, text) == 28, "text at 28");
static_assert(sizeof(_tagDTBNAMEREC) == DTB_OBJECT_RECORD_SIZE, "name record is 512 bytes");

struct _tagDTBPROPREC {
  uint32_t magic;
  _tagGuid objectId;
  uint32_t propertyId;
  uint8_t value[DTB_PROPERTY_VALUE_SIZE];
};
static_assert(offsetof(_tagDTBPROPREC, objectId) == 4, "object at 4");
static_assert(offsetof(_tagDTBPROPREC, propertyId) == 20, "property at 20");
static_assert(offsetof(_tagDTBPROPREC, value) == 24, "value at 24");
static_assert(sizeof(_tagDTBPROPREC) == DTB_PROPERTY_RECORD_SIZE, "property record is 12024 bytes");

// Key flags of a name key.
enum : uint16_t { DTB_KEY_CONTAINER = 0x1, DTB_KEY_CASE_SENSITIVE = 0x2 };

struct _tagDTBNAMEKEY {
  uint32_t parentRecord;
  uint32_t serialNumber;  // carried, not compared
  uint16_t keyFlags;
  uint32_t classId;
  char name[512 - DTB_NAME_KEY_FIXED];
};
static_assert(offsetof(_tagDTBNAMEKEY, keyFlags) == 8, "key flags at 8");
static_assert(offsetof(_tagDTBNAMEKEY, classId) == 10, "class at 10");
static_assert(offsetof(_tagDTBNAMEKEY, name) == DTB_NAME_KEY_FIXED, "name at 14");
static_assert(sizeof(_tagDTBNAMEKEY) == 512, "a name key fits an index entry");

struct _tagDTBPROPKEY {
  _tagGuid objectId;
  uint32_t propertyId;
};
static_assert(sizeof(_tagDTBPROPKEY) == DTB_PROP_KEY_SIZE, "property key is 20 bytes");

#pragma pack(pop)

// The compare callbacks of the two indexes (operation 0 compare, 1 length,
// others 3).
uint32_t PrvNameKeyCallback(uint32_t operation, _tagVariant* arguments);
uint32_t PrvPropertyKeyCallback(uint32_t operation, _tagVariant* arguments);
// The length of a name key: 14 + the name's bytes + 1.
uint32_t PrvNameKeyLength(const _tagDTBNAMEKEY* key);

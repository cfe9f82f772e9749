// Property records that the catalog utilities edit: byte-packed,
// little-endian, read and written whole under their property ids. Texts
// are NUL-terminated UTF-8; passwords are in the stored form the caller
// supplies.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  DTBPRP_SQL_OPTIONS = 0x08101501,
  DTBPRP_CONFIG_EX2_SG = 0x080F9501,
  DTBPRP_CONFIG_CNT_VAM_EXCHANGE = 0x280C0006,
  DTBPRP_VAM_EXC_OBJ_RESTORE = 0x0001022E,
  DTBPRP_BVR_OPTIONS = 0x00010208,
};

#pragma pack(push, 1)

// Login and restore options of an SQL Server object; the other bytes are
// kept as read.
struct _tagDTBPRP_SQL_OPTIONS {
  uint8_t leading[16];
  char userName[256];
  char password[256];
  uint8_t middle[1048];
  char restoreToFilePath[512];
};
static_assert(offsetof(_tagDTBPRP_SQL_OPTIONS, userName) == 16, "SQL user at 16");
static_assert(offsetof(_tagDTBPRP_SQL_OPTIONS, password) == 272, "SQL password at 272");
static_assert(offsetof(_tagDTBPRP_SQL_OPTIONS, restoreToFilePath) == 1576,
              "SQL restore-to path at 1576");
static_assert(sizeof(_tagDTBPRP_SQL_OPTIONS) == 2088, "SQL options are 2088 bytes");

// The configuration page of an Exchange 2000-2007 storage group.
struct _tagDTBPRP_CONFIG_EX2_SG {
  uint32_t agentWords[4];  // the storage-group agent's, kept as read
  char storageGroupName[261];
  uint32_t alternateRestorePathFlag;  // 1: restore to the alternate path
  char alternateRestorePath[261];
};
static_assert(offsetof(_tagDTBPRP_CONFIG_EX2_SG, storageGroupName) == 16, "group name at 16");
static_assert(offsetof(_tagDTBPRP_CONFIG_EX2_SG, alternateRestorePathFlag) == 277,
              "alternate path flag at 277");
static_assert(offsetof(_tagDTBPRP_CONFIG_EX2_SG, alternateRestorePath) == 281,
              "alternate path at 281");
static_assert(sizeof(_tagDTBPRP_CONFIG_EX2_SG) == 542, "storage group page is 542 bytes");

// The Exchange login of a volume agent container.
struct _tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE {
  char userName[128];
  char password[128];
};
static_assert(offsetof(_tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE, password) == 128, "password at 128");
static_assert(sizeof(_tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE) == 256, "Exchange login is 256 bytes");

// Restore options of an Exchange database object of the volume agent.
struct _tagDTBPRP_VAM_EXC_OBJ_RESTORE {
  uint32_t destinationType;
  char text1[128];
  char text2[256];
  char text3[256];
};
static_assert(offsetof(_tagDTBPRP_VAM_EXC_OBJ_RESTORE, text1) == 4, "first text at 4");
static_assert(offsetof(_tagDTBPRP_VAM_EXC_OBJ_RESTORE, text2) == 132, "second text at 132");
static_assert(offsetof(_tagDTBPRP_VAM_EXC_OBJ_RESTORE, text3) == 388, "third text at 388");
static_assert(sizeof(_tagDTBPRP_VAM_EXC_OBJ_RESTORE) == 644, "Exchange restore is 644 bytes");

// The options of a job object; the bytes the job classes do not touch
// are passed back as read.
struct _tagDTBPRP_BVR_OPTIONS {
  uint32_t jobMode;
  uint8_t middle[16];
  uint32_t autoSelectionDisabled;
  uint32_t advancedOdsOptions;
  uint8_t trailing[3];
};
static_assert(offsetof(_tagDTBPRP_BVR_OPTIONS, autoSelectionDisabled) == 20,
              "auto-selection word at 20");
static_assert(offsetof(_tagDTBPRP_BVR_OPTIONS, advancedOdsOptions) == 24, "advanced options at 24");
static_assert(sizeof(_tagDTBPRP_BVR_OPTIONS) == 31, "job options are 31 bytes");

#pragma pack(pop)

// The storage-group agent's per-instance record, its configuration pages and
// the result pair its backup and restore steps return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ese_client.h"
#include "platform/utf16_text.h"
#include "sup/service/instance.h"

enum : uint32_t {
  EX2_MODULE_CLASS = 1281,
  EX2_INSTANCE_SIZE = 2773,
  EX2_CLASS_CONTAINER = 1601,
  EX2_CLASS_GROUP_ALIAS = 1602,
  EX2_CLASS_STORAGE_GROUP = 1603,
  EX2_CLASS_DATABASE = 1604,
  EX2_CLASS_RESERVED_1605 = 1605,
  EX2_CLASS_MTA = 1606,
  EX2_CLASS_RESERVED_1607 = 1607,
  EX2_PAGE_AGENT = 0x80F8501,
  EX2_PAGE_GROUP = 0x80F9501,
  EX2_NAME_CHARS = 261,
};

#pragma pack(push, 1)
// Agent page 0x80F8501.
struct _tagDTBPRP_CONFIG_EX2 {
  uint32_t incrementalMode;
  uint32_t differentialMode;
  uint32_t reservedSetting;
};

// Storage-group page 0x80F9501.
struct _tagDTBPRP_CONFIG_EX2_SG {
  uint32_t incrementalMode;   // 0: an incremental request runs as a full backup
  uint32_t differentialMode;  // 0: a differential request runs as a full backup
  uint32_t reservedSetting;
  uint32_t useOwnSettings;  // non-zero: the first two words replace the agent's
  char name[EX2_NAME_CHARS];
  uint32_t alternateRestore;
  char alternateRestorePath[EX2_NAME_CHARS];
};

// The module's instance record: the loader's record, then the agent's own.
struct _tagEX2_INSTANCE {
  _tagSYSINS header;
  char16_t serverName[EX2_NAME_CHARS];  // at most 260 characters
  uint32_t incrementalMode;
  uint32_t differentialMode;
  uint32_t reservedSetting;
  uint32_t acquireRights;
  char restorePath[EX2_NAME_CHARS];
  platform::ESE_INSTANCE_INFO* instanceInfo;
  uint32_t instanceCount;
  void* registeredInfo;
  platform::ESE_NODE* nodeTree;
  char16_t serverNameWide[256];
  char serverNameUtf8[296];
  void* scanContext;
  void* directoryList;
  uint32_t directoryCount;
  char16_t recoveryGroupName[EX2_NAME_CHARS];
  uint32_t mtaServiceState;
  _tagDTBPRP_CONFIG_EX2_SG* groupConfigList;
  uint32_t groupConfigCount;
  uint32_t clusterAvailable;
};
#pragma pack(pop)

static_assert(sizeof(_tagDTBPRP_CONFIG_EX2) == 12, "agent page is 12 bytes");
static_assert(sizeof(_tagDTBPRP_CONFIG_EX2_SG) == 542, "group page is 542 bytes");
static_assert(offsetof(_tagDTBPRP_CONFIG_EX2_SG, name) == 16, "name at 16");
static_assert(offsetof(_tagDTBPRP_CONFIG_EX2_SG, alternateRestore) == 277, "flag at 277");
static_assert(offsetof(_tagDTBPRP_CONFIG_EX2_SG, alternateRestorePath) == 281, "path at 281");
static_assert(sizeof(_tagEX2_INSTANCE) == EX2_INSTANCE_SIZE, "instance record is 2773 bytes");

// The result of a step: kind 0 success, 1 an ESE or Win32 code, 2 a status.
struct Ex2Result {
  uint32_t kind;
  uint32_t code;
};
enum : uint32_t { EX2_OK = 0, EX2_ESE = 1, EX2_STATUS = 2 };

// Texts of the packed records may lie at odd addresses: they are read and
// written bytewise, never through a char16_t pointer.
inline std::u16string Ex2WideField(const void* field, size_t units) {
  std::u16string text(units, u'\0');
  memcpy(&text[0], field, units * 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}
// A UTF-16 text as UTF-8 for traces and paths; a null text is empty.
inline std::string Ex2Narrow(const char16_t* text) {
  std::string out;
  if (text) platform::Utf16ToUtf8Text(text, &out);
  return out;
}
inline std::string Ex2Narrow(const std::u16string& text) { return Ex2Narrow(text.c_str()); }
// The text cut to units - 1 characters, NUL-filled.
inline void Ex2SetWideField(void* field, size_t units, const std::u16string& text) {
  const size_t length = text.size() < units - 1 ? text.size() : units - 1;
  memset(field, 0, units * 2);
  memcpy(field, text.data(), length * 2);
}

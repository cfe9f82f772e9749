// The scans of the data-stream root (the container entry) and of the
// container (its storage groups, last first, then the MTA data).
#include <cstring>
#include <string>

#include "ods/dd/exc/directory_query.h"
#include "ods/dd/exc/exchange_version.h"
#include "ods/dd/exc/group_refresh.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/mta_directories.h"
#include "ods/dd/exc/services.h"
#include "platform/utf16_text.h"
#include "sup/file/file_api.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  // kNoEntry ends a scan; it also covers a store that is not running and MTA data that cannot be
  // listed, so neither looks like a failure.
  kContainerName = 0x28005B,
  kFlagWord = 32,
  kKindContainer = 5,
  kKindGroup = 3,
  kNoEntry = 2,
  // Either bit in scanOptions skips the file lengths and reports a size of 1.
  kEstimateOnly = 0x400 | 0x800,
};

// A container scan's own state, in its driver area: the list and context
// it refreshed belong to it alone, so another scan or a begin backup
// cannot free them under it.
struct ContainerScan {
  uint32_t position;  // groups not yet listed, counting down
  // Set before the MTA entry is tried, so one that yields nothing is not tried again on the next
  // read.
  uint32_t mtaListed;
  Ex2GroupList list;
  char16_t recovery[EX2_NAME_CHARS];  // the recovery group this scan's query named
};
// The state moves in and out of the area by memcpy, so beyond the size limit each member must stay
// trivially copyable; a std::string here would break.
static_assert(sizeof(ContainerScan) <= ODS_SCAN_DRIVER_AREA_SIZE, "fits the driver area");

// Gives a copy: a change to it is lost unless Save follows.
ContainerScan Load(const _tagODSSCAN* scan) {
  ContainerScan state;
  memcpy(&state, scan->scanDriverArea, sizeof(state));
  return state;
}

void Save(_tagODSSCAN* scan, const ContainerScan& state) {
  memcpy(scan->scanDriverArea, &state, sizeof(state));
}

void Fill(_tagDTBOBJECT* entry, uint32_t classId, const std::string& name, uint32_t kind) {
  entry->classId = classId;
  snprintf(entry->name, 256, "%s", name.c_str());
  entry->flags = kFlagWord;
  entry->storedWord = kFlagWord;
  entry->nameType = kind;
}

// streams holds NUL-terminated paths one after another, closed by an empty one: for "a", "bc" and
// the empty text the steps are 2 and 3 characters. A file whose length cannot be read adds
// nothing, so the total can fall short but the scan goes on.
uint64_t GroupSize(const platform::ESE_INSTANCE_INFO& group) {
  uint64_t total = 0;
  for (uint32_t d = 0; d < group.databaseCount; ++d) {
    for (const char16_t* at = group.databases[d].streams; at && *at;
         at += std::char_traits<char16_t>::length(at) + 1) {
      uint64_t length = 0;
      if (SvcGetFileLengthByPath(0, Ex2Narrow(at).c_str(), &length) == 0) total += length;
    }
  }
  return total;
}

// The open itself delivers the single entry, so a read has nothing more to give. The entry is
// filled before the store is checked, but kNoEntry then tells the caller not to use it.
uint32_t RootScan(_tagEX2_INSTANCE*, uint32_t opcode, _tagODSSCAN* scan) {
  if (opcode == IOCMD_ODS_SCAN_CLOSE) return 0;
  if (opcode == IOCMD_ODS_SCAN_READ) return kNoEntry;
  _tagDTBOBJECT* entry = &scan->scanEntry;
  Fill(entry, EX2_CLASS_CONTAINER, SvcGetMessagePtr(kContainerName), kKindContainer);
  OdsClsUpdateConfigPage(entry, EX2_PAGE_AGENT, sizeof(_tagDTBPRP_CONFIG_EX2));
  Msg(EXCHANGE, "EX2: Major scan open [%s]", entry->name);
  if (!Ex2IsStoreRunning()) {
    Msg(EXCHANGE, "EX2: Service is not running");
    return kNoEntry;
  }
  return 0;
}

uint32_t MtaEntry(_tagODSSCAN* scan) {
  if (Ex2IsExchange2007OrLater()) return kNoEntry;
  std::string database, run;
  if (Ex2MtaDirectories(&database, &run) != 0) return kNoEntry;
  _tagDTBOBJECT* entry = &scan->scanEntry;
  Fill(entry, EX2_CLASS_MTA, "Queued Messages (MTA)", kKindContainer);
  entry->size = Ex2MtaSize(database, run);
  Msg(EXCHANGE, "EX2: [%s] scanned", entry->name);
  return 0;
}

uint32_t ContainerRead(_tagEX2_INSTANCE* instance, _tagODSSCAN* scan) {
  ContainerScan state = Load(scan);
  while (state.position > 0) {
    // The position drops before it is used as an index: with 3 groups the indexes are 2, 1, 0, and
    // the saved value is the number still to come.
    const platform::ESE_INSTANCE_INFO& group = state.list.info[--state.position];
    const std::string name = Ex2Narrow(group.groupName);
    const std::string recovery = Ex2Narrow(state.recovery);
    // An empty recovery name means none is known, and no group is skipped. The comparison ignores
    // case.
    if (!recovery.empty() && Utf8icmp(recovery.c_str(), name.c_str()) == 0) {
      Msg(EXCHANGE, "EX2: Skipping Recovery Storage Group [%s]", name.c_str());
      continue;
    }
    _tagDTBOBJECT* entry = &scan->scanEntry;
    Fill(entry, EX2_CLASS_STORAGE_GROUP, name, kKindGroup);
    entry->storedWord |= kFlagWord;
    entry->size = (scan->scanOptions & kEstimateOnly) ? 1 : GroupSize(group);
    const bool circular = Ex2CircularLogging(instance, name.c_str());
    Msg(EXCHANGE,
        circular ? "EX2: Circular logging for Storage Group [%s] is enabled"
                 : "EX2: Circular logging for Storage Group [%s] is disabled",
        name.c_str());
    // The page's word is the entry's information word: bit 0 circular logging.
    OdsClsUpdateConfigPageEx(entry, circular ? 1 : 0, EX2_PAGE_GROUP,
                             sizeof(_tagDTBPRP_CONFIG_EX2_SG));
    Msg(EXCHANGE, "EX2: [%s] scanned", entry->name);
    Save(scan, state);
    return 0;
  }
  uint32_t status = kNoEntry;
  if (!state.mtaListed) {
    state.mtaListed = 1;
    status = MtaEntry(scan);
  }
  Save(scan, state);
  return status;
}

uint32_t ContainerOpen(_tagEX2_INSTANCE* instance, _tagODSSCAN* scan) {
  Msg(EXCHANGE, "EX2: EseContainerScanOpen called");
  ContainerScan state{};
  const uint32_t status = Ex2RefreshGroupsKeeping(instance, false, &state.list);
  // Saved even when the refresh failed, so that a close finds a defined state in the driver area
  // and not old bytes.
  Save(scan, state);
  if (status != 0) return status;
  {
    // The block ends the lock before the directory query, so that other threads do not wait here
    // for LDAP.
    std::lock_guard<std::mutex> held(Ex2ListLock());
    memset(instance->recoveryGroupName, 0, sizeof(instance->recoveryGroupName));
  }
  std::u16string recovery;
  // A failed query is only traced; the scan goes on with whatever name it has, normally none.
  if (uint32_t failed = Ex2QueryDirectory(instance, &recovery))
    Msg(EXCHANGE, "EX2: LDAP query returned with error [%d]. Ok to ignore this.", failed);
  Ex2SetWideField(state.recovery, EX2_NAME_CHARS, recovery);
  state.position = state.list.count;
  Save(scan, state);
  Msg(EXCHANGE, "EX2: [%d] Storage Groups discovered", state.position);
  // The open already returns the first entry, so the caller's first read gives the second.
  return ContainerRead(instance, scan);
}

uint32_t ContainerClose(_tagODSSCAN* scan) {
  Msg(EXCHANGE, "EX2: EseContainerScanClose called");
  ContainerScan state = Load(scan);
  Ex2ReleaseGroupList(&state.list);
  // With the position at 0 a later read cannot index the released list.
  state.position = 0;
  Save(scan, state);
  return 0;
}

}  // namespace

// A class other than the root takes the container path, and an opcode other than open and read is
// handled as a close.
uint32_t Ex2Scan(_tagEX2_INSTANCE* instance, uint32_t opcode, uint32_t classId, _tagODSSCAN* scan) {
  if (!scan) return 36;
  if (classId == ODS_NODE_CLASS) return RootScan(instance, opcode, scan);
  switch (opcode) {
    case IOCMD_ODS_SCAN_OPEN:
      return ContainerOpen(instance, scan);
    case IOCMD_ODS_SCAN_READ:
      return ContainerRead(instance, scan);
    default:
      return ContainerClose(scan);
  }
}

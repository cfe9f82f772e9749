/*
 * Backs up one storage group as a stream of headers, database files and logs. The open picks the
 * backup type from the request and the configured modes and leaves it in the object's driver area,
 * where the later read finds it. The read sends the attributes, copies the server name, prepares
 * ESE, looks the group up by name and sets up its instance before it writes anything of the group.
 * Once ESE is prepared, its end calls run after success and failure alike, and the byte total goes
 * back to the driver area for the close.
 */
#include "ods/dd/exc/group_backup.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dtb/client/path.h"
#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/exchange_version.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/result_mapping.h"
#include "ods/dd/exc/server_name.h"
#include "ods/dd/exc/stream_format.h"
#include "ods/service/buffer_calls.h"
#include "platform/utf16_text.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kMethodFull = 4,
  kMethodLogs = 5,
  kEseFull = 1,
  kEseLogs = 2,
  kTypeOffset = 8,  // the backup type after the byte total in the driver area
};

// Copied bytewise, so the driver area needs no alignment. Offset 8 follows the 8-byte total at
// offset 0.
uint32_t StoredType(const _tagODSOBJECT* object) {
  uint32_t type = 0;
  memcpy(&type, object->driverArea + kTypeOffset, sizeof(type));
  return type;
}

void StoreType(_tagODSOBJECT* object, uint32_t type) {
  memcpy(object->driverArea + kTypeOffset, &type, sizeof(type));
}

// The restore reads one backup header for each unit of this count, so it has to match the number
// of headers written after it.
Ex2Result WriteCount(Ex2BackupWork* work, uint32_t count) {
  const _tagEX2_COUNT_HDR header = Ex2CountHeader(Ex2ServicePackBuild(), count);
  Msg(EXCHANGE, "EX2: Writing count header. (V%d, B%d, C%d)", header.version,
      header.servicePackBuild, header.count);
  return Ex2WriteBuffer(work, &header, sizeof(header));
}

// Splits a run of NUL-terminated texts that an empty text closes: "a\0b\0\0" gives two paths. A
// null list gives none.
std::vector<std::u16string> Streams(const char16_t* list) {
  std::vector<std::u16string> paths;
  for (const char16_t* at = list; at && *at; at += std::char_traits<char16_t>::length(at) + 1)
    paths.emplace_back(at);
  return paths;
}

// Setup of the instance, with the full-backup fallback.
Ex2Result Setup(Ex2BackupWork* work, void* context, uint64_t instanceId) {
  // A copy backup is set up like a full one; the two differ only in the type kept in work.
  const bool logsOnly =
      work->backupType == EX2_BACKUP_INCREMENTAL || work->backupType == EX2_BACKUP_DIFFERENTIAL;
  work->object->tag20Value = logsOnly ? kMethodLogs : kMethodFull;
  uint32_t result = Ex2Setup(context, instanceId, logsOnly ? kEseLogs : kEseFull);
  // A log backup refused for want of an earlier full one is tried once more as full. The type in
  // work changes only when that second setup succeeds, because WriteGroup reads it next to decide
  // what goes into the stream.
  if (result == platform::ESE_NO_FULL_BACKUP) {
    Msg(CRITICAL, "EX2: Forcing full Exchange database backup.");
    Msg(CRITICAL, "EX2: Circular logging may be enabled.");
    work->object->tag20Value = kMethodFull;
    result = Ex2Setup(context, instanceId, kEseFull);
    // A log-only backup made full writes the databases and truncates.
    if (result == 0) work->backupType = EX2_BACKUP_FULL;
  }
  if (result == platform::ESE_CIRCULAR_LOGGING)
    Msg(CRITICAL,
        "EX2: An Incremental or Differential backup cannot be performed when circular logging "
        "is enabled. Either disable circular logging option for the Storage Group or switch the "
        "Backup type to Full. You can also choose to set the Force Mode option to Full on the "
        "Storage Group configuration page in the Backup administrator.");
  if (result) {
    Ex2DescribeEseError(result);
    return {EX2_ESE, result};
  }
  Msg(EXCHANGE, "EX2: Backup Setup Successful");
  return {EX2_OK, 0};
}

// The databases of the instance and its log part.
Ex2Result WriteGroup(Ex2BackupWork* work, void* context, const platform::ESE_INSTANCE_INFO& group,
                     uint32_t classId) {
  Ex2Result result = Setup(work, context, group.instanceId);
  if (result.kind != EX2_OK) return result;
  result = WriteCount(work, group.databaseCount);
  // Evaluated after Setup, which may have turned a log backup into a full one. Taken earlier, the
  // value would leave the database files out of such a backup.
  const bool full = work->backupType == EX2_BACKUP_FULL || work->backupType == EX2_BACKUP_COPY;
  auto header = std::make_unique<_tagEX2_BACKUP_HDR>();
  for (uint32_t d = 0; result.kind == EX2_OK && d < group.databaseCount; ++d) {
    const platform::ESE_DATABASE_INFO& database = group.databases[d];
    const std::vector<std::u16string> paths = Streams(database.streams);
    // Type 2 marks a logs-only header, after which the restore expects no file entries. The header
    // is still written for each database, so that the stream agrees with the count header.
    if (uint32_t status =
            Ex2BackupHeader(classId, full ? 1 : 2, group.databaseCount, paths,
                            database.displayName ? database.displayName : u"",
                            group.groupName ? group.groupName : u"", database.guid, header.get()))
      return {EX2_STATUS, status};
    Msg(EXCHANGE, "EX2: GUID for Mailbox Database [%s] is [%s]",
        Ex2Narrow(database.displayName).c_str(), Ex2Narrow(header->guidText).c_str());
    Msg(EXCHANGE, "EX2: Writing Exchange backup header. (V%d, CF%d, CD%d)", header->version,
        header->fileCount, header->databaseCount);
    result = Ex2WriteBuffer(work, header.get(), sizeof(*header));
    // The files follow directly behind the header that lists them, in the listed order, because
    // the restore reads them back in that sequence. The first failed write ends both loops and
    // skips the log part.
    for (size_t p = 0; full && result.kind == EX2_OK && p < paths.size(); ++p)
      result = Ex2WriteFileEntry(work, context, paths[p].c_str());
  }
  if (result.kind == EX2_OK) result = Ex2WriteLogPart(work, context);
  return result;
}

// A database marker: a count header and a backup header of class 1604.
Ex2Result WriteMarker(Ex2BackupWork* work) {
  // Nothing here calls ESE: the header has an empty path list and empty names, and the count is
  // fixed at 1.
  Ex2Result result = WriteCount(work, 1);
  if (result.kind != EX2_OK) return result;
  auto header = std::make_unique<_tagEX2_BACKUP_HDR>();
  const uint8_t guid[16] = {};
  Ex2BackupHeader(EX2_CLASS_DATABASE, 1, 1, {}, u"", u"", guid, header.get());
  return Ex2WriteBuffer(work, header.get(), sizeof(*header));
}

}  // namespace

// A path without components, or one whose last component cannot be fetched, gives an empty name.
std::string Ex2GroupName(const _tagODSOBJECT* object) {
  const auto* path = reinterpret_cast<const _tagDTBPATH_HDR*>(object->path);
  _tagDTBCOMP* last = nullptr;
  if (path->count == 0 || EntGetPathComponentPtr(path, path->count - 1, &last) != 0) return "";
  return last->name;
}

uint64_t Ex2ObjectByteTotal(const _tagODSOBJECT* object) {
  uint64_t total = 0;
  memcpy(&total, object->driverArea, sizeof(total));
  return total;
}

void Ex2SetObjectByteTotal(_tagODSOBJECT* object, uint64_t total) {
  memcpy(object->driverArea, &total, sizeof(total));
}

uint32_t Ex2OpenGroupBackup(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  uint32_t incremental = 0, differential = 0;
  const std::string name = Ex2GroupName(object);
  {
    // The modes are copied out while the lock is held, since found points into the configuration
    // list, which a refresh rebuilds under the same lock. The loop runs to the end, so of two
    // records with equal names the last one counts. Letter case is ignored.
    std::lock_guard<std::mutex> held(Ex2ListLock());
    incremental = instance->incrementalMode;
    differential = instance->differentialMode;
    const _tagDTBPRP_CONFIG_EX2_SG* found = nullptr;
    for (uint32_t i = 0; instance->groupConfigList && i < instance->groupConfigCount; ++i)
      if (Utf8icmp(instance->groupConfigList[i].name, name.c_str()) == 0)
        found = &instance->groupConfigList[i];
    if (!found) {
      Msg(EXCHANGE, "EX2: Unable to open Storage Group [%s] for Backup", name.c_str());
      return 64;
    }
    // The group's modes replace the agent's as a pair, even where one of them is 0.
    if (found->useOwnSettings) {
      incremental = found->incrementalMode;
      differential = found->differentialMode;
    }
  }
  Msg(EXCHANGE, "EX2: Object open options for storage group [%s] is [%lu]", name.c_str(),
      object->options);
  Ex2SetBackupType(object, incremental, differential);
  return 0;
}

// When several option bits are set, incremental is looked at before differential, and differential
// before copy. An incremental request with mode 1 gives the incremental type and level 15001; with
// mode 0 it becomes a full backup with level 15000. A copy keeps its own type but has the full
// level.
void Ex2SetBackupType(_tagODSOBJECT* object, uint32_t incremental, uint32_t differential) {
  uint32_t type = EX2_BACKUP_FULL;
  uint32_t level = EX2_LEVEL_FULL;
  if (object->options & EX2_BACKUP_INCREMENTAL) {
    if (incremental) {
      type = EX2_BACKUP_INCREMENTAL;
      level = EX2_LEVEL_LOGS;
    } else {
      Msg(EXCHANGE, "EX2: Reset Incremental mode to FULL_BACKUP");
    }
  } else if (object->options & EX2_BACKUP_DIFFERENTIAL) {
    if (differential) {
      type = EX2_BACKUP_DIFFERENTIAL;
      level = EX2_LEVEL_LOGS;
    } else {
      Msg(EXCHANGE, "EX2: Reset differential mode to FULL_BACKUP");
    }
  } else if (object->options & EX2_BACKUP_COPY) {
    type = EX2_BACKUP_COPY;
  }
  StoreType(object, type);
  object->tag44Value = level;
}

Ex2Result LclEseBackupWork(Ex2BackupWork* work, uint32_t classId, uint32_t backupType) {
  Msg(EXCHANGE, "EX2: Preparing for Exchange backup");
  work->backupType = backupType;
  // The database class is answered before ESE is touched, so it needs no prepared context and no
  // end calls.
  if (classId == EX2_CLASS_DATABASE) return WriteMarker(work);
  if (classId != EX2_CLASS_GROUP_ALIAS && classId != EX2_CLASS_STORAGE_GROUP) {
    Msg(EXCHANGE, "EX2: Error (%ld) converted to hrError", 3000);
    return {EX2_STATUS, 3000};
  }
  uint32_t count = 0;
  platform::ESE_INSTANCE_INFO* info = nullptr;
  void* context = nullptr;
  // After this succeeds each path has to reach the end calls and the free below. A failure returns
  // at once, before there is a group to work on.
  if (uint32_t code = Ex2Prepare(work->serverName, &count, &info, &context)) {
    Msg(EXCHANGE, "EX2: Unable to prepare database for backup (%ld)", code);
    return {EX2_ESE, code};
  }
  Msg(EXCHANGE, "EX2: Getting database names");
  const std::string name = Ex2GroupName(work->object);
  // Points into info, so the list may be freed only after WriteGroup has finished with the group.
  const platform::ESE_INSTANCE_INFO* group = nullptr;
  for (uint32_t i = 0; i < count && !group; ++i) {
    if (Ex2Narrow(info[i].groupName) == name) {
      group = &info[i];
      Msg(EXCHANGE, "EX2: Name of storage group: %s", name.c_str());
      Msg(EXCHANGE, "EX2: Storage Group index [%d]", i);
    }
  }
  Ex2Result result{EX2_OK, 0};
  if (!group) {
    Msg(EXCHANGE, "EX2: Unable to find storage group %s", name.c_str());
    result = {EX2_STATUS, 1};
  } else {
    result = WriteGroup(work, context, *group, classId);
  }
  Msg(EXCHANGE, "EX2: Ending backup");
  // The context never outlives this backup, whatever failed.
  if (result.kind != EX2_OK) {
    // The codes of both end calls are dropped here, so that the caller sees the error that stopped
    // the backup.
    Ex2InstanceEnd(context, 0);
    Ex2End(context);
  } else {
    // Both calls run even if the first one fails, and the first non-zero code is reported: 0 from
    // the instance end and 5 from the end give 5. A backup that wrote all its data can therefore
    // still fail here.
    uint32_t code = Ex2InstanceEnd(context, 1);
    const uint32_t ended = Ex2End(context);
    if (!code) code = ended;
    if (code) result = {EX2_STATUS, code};
  }
  Ex2Ese().freeInstanceInfo(count, info);
  return result;
}

uint32_t Ex2ReadObject(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object, const char* started,
                       const char* failed, const std::function<Ex2Result(Ex2BackupWork*)>& run) {
  Msg(EXCHANGE, "EX2: Put Attributes");
  if (uint32_t status = OdsClsReadPutAttributes(object)) {
    Msg(CRITICAL, "EX2: OdsClsReadPutAttributes failed [%d]", status);
    return status;
  }
  Msg(EXCHANGE, "%s", started);
  auto work = std::make_unique<Ex2BackupWork>();
  work->object = object;
  Ex2Result result{EX2_OK, 0};
  // The name has to be in work before run, because LclEseBackupWork passes it to Ex2Prepare. If it
  // cannot be copied, run is skipped.
  if (uint32_t status = Ex2CopyServerName(instance, work->serverName))
    result = {EX2_STATUS, status};
  if (result.kind == EX2_OK) result = run(work.get());
  // Stored before the result is looked at, so the close gets the bytes counted up to a failure as
  // well.
  Ex2SetObjectByteTotal(object, work->totalBytes);
  if (result.kind == EX2_OK) return 0;
  Msg(CRITICAL, failed, result.code);
  const uint32_t status = Ex2ResultToStatus(result);
  Msg(CRITICAL, failed, status);
  return status;
}

uint32_t Ex2ReadGroup(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  return Ex2ReadObject(instance, object, "EX2: Backup Process started",
                       "EX2: LclEseBackupWork failed [%d]", [object](Ex2BackupWork* work) {
                         // The type comes from the driver area, where Ex2SetBackupType put it, so
                         // the open has to come before this read.
                         return LclEseBackupWork(work, object->classId, StoredType(object));
                       });
}

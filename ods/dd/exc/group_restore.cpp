/*
 * Restores a storage group from the backup stream, either through ESE or, where the group's
 * configuration names an alternate folder, by writing the files there without ESE. The open checks
 * the data format and the group name and leaves its findings in the driver area for the write.
 * LclEseRestoreWork chooses between the two ways, and GroupRestore reads the stream strictly in
 * order: the start, a backup header per database with its files, then the logs. In the ESE way one
 * context serves all steps; it is opened before the first database and closed at the end, as an
 * abort after a failure.
 */
#include "ods/dd/exc/group_restore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/exchange_version.h"
#include "ods/dd/exc/group_backup.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/restore_files.h"
#include "ods/dd/exc/restore_reader.h"
#include "ods/dd/exc/result_mapping.h"
#include "ods/dd/exc/server_name.h"
#include "ods/dd/exc/services.h"
#include "platform/file_system.h"
#include "platform/utf16_text.h"
#include "sup++/file/path_confinement.h"
#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/file/attribute_buffer.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_process.h"

namespace {

enum : uint32_t {
  kTagAbsent = 70,
  kIncompatible = 3203,
  kInUse = 3213,
  kBadArgument = 36,
  kLogsOnly = 2,
  kWrongClass = 0xC7FF07D2,
  // The open's words in the driver area, after the byte total and the
  // backup type.
  kFinalizeOffset = 12,
  kFormatOffset = 16,
};

std::string NarrowField(const void* field, size_t units) {
  return Ex2Narrow(Ex2WideField(field, units).c_str());
}

uint32_t AreaWord(const _tagODSOBJECT* object, size_t offset) {
  uint32_t value = 0;
  memcpy(&value, object->driverArea + offset, sizeof(value));
  return value;
}

void SetAreaWord(_tagODSOBJECT* object, size_t offset, uint32_t value) {
  memcpy(object->driverArea + offset, &value, sizeof(value));
}

// One name of one folder: nothing a path could climb or leave by.
bool PlainGroupName(const std::string& name) {
  // The name becomes a folder of the restore path, and on Windows a colon could make it name a
  // drive or a file's alternate stream.
  return TQ::YPathConfinement::IsPlainName(name) && name.find(':') == std::string::npos;
}

// An empty text ends the list: "a\0b\0\0" gives two texts, each step moving on by the length and
// its NUL.
std::vector<std::u16string> List(const char16_t* list, size_t units) {
  std::vector<std::u16string> texts;
  for (size_t at = 0; at < units && list[at];) {
    const std::u16string text(list + at);
    texts.push_back(text);
    at += text.size() + 1;
  }
  return texts;
}

// The folder of a file path, without its last "\".
std::string FolderOf(const std::string& path) {
  // "D:\db\a.edb" gives "D:\db"; a path without a backslash comes back whole.
  const size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? path : path.substr(0, cut);
}

// Takes exactly 32 characters, two to a byte in text order, so a text that starts with "0A1B"
// gives 0x0A and 0x1B first. On false, guid may be partly filled.
bool GuidBytes(const std::string& text, uint8_t* guid) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (sscanf(text.c_str() + 2 * i, "%2X", &value) != 1) return false;
    guid[i] = uint8_t(value);
  }
  return true;
}

// An absolute folder on a drive of the machine, not the host root and with
// no "." or ".." to climb by.
bool AlternateFolderValid(const std::string& path) {
  TQ::YPathConfinement confinement;
  // "D:\restore" has the right shape, while "D:restore" and "\\host\share" fail here. For the
  // first, the root "D:\" must then answer the attribute query below, so a drive that is not there
  // is refused before a folder is created on it.
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  if (confinement.Check(TQ::YString(path.c_str()), true)) return false;
  uint32_t attributes = 0;
  return platform::Files()->GetAttributes(path.substr(0, 3), &attributes) == 0;
}

// The ESE restore of one run: the context and what a file entry needs.
class GroupRestore {
 public:
  GroupRestore(_tagEX2_INSTANCE* instance, Ex2RestoreWork* work)
      : instance_(instance), work_(work) {
    files_.source = work->source;
  }

  // Runs the whole restore once. Each step starts only if the steps before it succeeded, except
  // the close, which has to happen in either case.
  Ex2Result Run() {
    auto header = std::make_unique<_tagEX2_BACKUP_HDR>();
    _tagEX2_COUNT_HDR count{};
    bool haveFirst = false;
    if (uint32_t status =
            Ex2ReadStreamStart(work_->source, work_->dataFormatVersion, Ex2ServicePackBuild(),
                               &count, header.get(), &haveFirst))
      return {EX2_STATUS, status};
    // The stream start may already have consumed the first backup header, which haveFirst tells.
    // Reading again then would take the next piece of the stream for a header.
    if (!haveFirst)
      if (uint32_t status =
              Ex2ReadBackupHeader(work_->source, work_->dataFormatVersion, header.get()))
        return {EX2_STATUS, status};
    Msg(EXCHANGE, "EX2: LclEseReadFirstHeaders OK");
    Msg(EXCHANGE, "EX2: Read count header. (V%d, B%d, C%d)", count.version, count.servicePackBuild,
        count.count);
    TraceBackupHeader(*header);
    files_.moveRestore = work_->moveRestore != 0;

    Ex2Result result{EX2_OK, 0};
    // The service pack matters only where ESE does the restore, so a move skips the check. A
    // single database whose header has version 3 or later skips it too.
    if (!work_->moveRestore) {
      if (!(work_->classId == EX2_CLASS_DATABASE && header->version >= 3))
        result = Ex2CheckServicePack(count);
      if (result.kind == EX2_OK) result = OpenEse(*header);
    } else {
      result = PrepareMove();
    }
    for (uint32_t i = 1; result.kind == EX2_OK && i <= count.count; ++i) {
      // The first database uses the header read before the loop; each later one has its own in the
      // stream, behind the files of the one before.
      if (i > 1) {
        Msg(EXCHANGE, "EX2: Calling LclEseReadBackupHeader");
        if (uint32_t status =
                Ex2ReadBackupHeader(work_->source, work_->dataFormatVersion, header.get())) {
          result = {EX2_STATUS, status};
          break;
        }
        TraceBackupHeader(*header);
      }
      result = RestoreDatabase(*header, i, count.count);
    }
    if (result.kind == EX2_OK) result = RestoreLogs();
    if (!work_->moveRestore && result.kind == EX2_OK) {
      // The environment is saved after the logs are written and before the context is closed,
      // since the call needs the open context.
      if (uint32_t code = Ex2RestoreSaveEnvironment(files_.context)) {
        Msg(EXCHANGE, "EX2: HrESERestoreSaveEnvironment failed [%d]", code);
        result = {EX2_ESE, code};
      } else {
        Msg(EXCHANGE, "EX2: HrESERestoreSaveEnvironment succeeded");
      }
    }
    if (!work_->moveRestore) {
      // Runs after a failure too, so that an open context is closed. The earlier error stays the
      // result; an error of the close counts only if there was none.
      const Ex2Result closed = CompleteAndClose(result.kind != EX2_OK, *header);
      if (result.kind == EX2_OK) result = closed;
    }
    Msg(EXCHANGE, "EX2: Restore ends");
    return result;
  }

 private:
  static void TraceBackupHeader(const _tagEX2_BACKUP_HDR& header) {
    Msg(EXCHANGE, "EX2: Read Exchange backup header. (V%d, CF%d, CD%d)", header.version,
        header.fileCount, header.databaseCount);
  }

  Ex2Result OpenEse(const _tagEX2_BACKUP_HDR& header) {
    char temporary[EX2_NAME_CHARS] = {};
    SvcGetPathMap(PATHTEMP, sizeof(temporary), temporary);
    {
      // The restore path belongs to the shared instance record, so it is written under the list
      // lock. Both arrays are 261 bytes long.
      std::lock_guard<std::mutex> held(Ex2ListLock());
      memcpy(instance_->restorePath, temporary, sizeof(instance_->restorePath));
    }
    Msg(EXCHANGE, "EX2: Ese_RestorePath [%s]", temporary);
    std::string folder = temporary;
    // Removing the final backslash avoids a doubled one: "C:\T\" with the group "SG1" gives
    // "C:\T\SG1\", and so does "C:\T".
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    work_->restoreDirectory = folder + "\\" + work_->groupName + "\\";
    Msg(EXCHANGE, "EX2: RestoreOpen name [%s]", work_->groupName.c_str());
    Msg(EXCHANGE, "EX2: restore Dir [%s]", work_->restoreDirectory.c_str());
    const std::u16string logPath = platform::Utf8ToUtf16Text(work_->restoreDirectory);
    const bool logsOnly = header.backupType == kLogsOnly;
    Msg(EXCHANGE, logsOnly ? "EX2: Restoring from Incremental backup set ..."
                           : "EX2: Restoring from Full backup set ...");
    // A logs-only set continues an earlier restore, so its folder is not created here and the
    // context is reopened below instead of opened. A failure to create the folder is only traced.
    if (!logsOnly)
      if (uint32_t status = SvcCreateDirectory(0, work_->restoreDirectory.c_str(), 1))
        Msg(EXCHANGE, "EX2: Create Directory failed [%d]", status);
    if (!Ex2IsStoreRunning()) return {EX2_ESE, platform::ESE_NOT_RUNNING};
    // Accepts the classes 1602 to 1604: group alias, storage group and database.
    if (work_->classId < EX2_CLASS_GROUP_ALIAS || work_->classId > EX2_CLASS_DATABASE)
      return {EX2_ESE, kWrongClass};
    Msg(EXCHANGE, "EX2: logPath [%s]", work_->restoreDirectory.c_str());
    const std::u16string source = platform::Utf8ToUtf16Text(work_->groupName);
    const uint32_t code =
        logsOnly
            ? Ex2RestoreReopen(work_->serverName, logPath.c_str(), &files_.context)
            : Ex2RestoreOpen(work_->serverName, source.c_str(), logPath.c_str(), &files_.context);
    if (code) {
      // A null context tells CompleteAndClose that there is nothing to complete or close.
      files_.context = nullptr;
      return {EX2_ESE, code};
    }
    return {EX2_OK, 0};
  }

  // work's restoreDirectory holds the group's alternate folder.
  Ex2Result PrepareMove() {
    std::string alternate = work_->restoreDirectory;
    if (!AlternateFolderValid(alternate)) {
      Msg(CRITICAL, "EX2: Alternate restore path [%s] is not an absolute folder of a drive",
          alternate.c_str());
      return {EX2_STATUS, kBadArgument};
    }
    // RestoreLogs appends the log's name directly to this folder, so it has to end in a backslash.
    // The check above has ensured that the text is not empty.
    if (alternate.back() != '\\') alternate += '\\';
    work_->restoreDirectory = alternate;
    // Here a failed create ends the restore, unlike in OpenEse, where it is only traced.
    if (uint32_t status = SvcCreateDirectory(0, alternate.c_str(), 1)) {
      Msg(EXCHANGE, "EX2: Create Directory failed [%d]", status);
      return {EX2_STATUS, status};
    }
    return {EX2_OK, 0};
  }

  // The environment itself is not used: it is freed at once, and only the success of the call
  // decides whether the restore goes on.
  Ex2Result GetEnvironment() {
    void* environment = nullptr;
    if (uint32_t code = Ex2RestoreGetEnvironment(files_.context, &environment)) {
      Msg(EXCHANGE, "EX2: EseGetEnvironment failed [%x]", code);
      return {EX2_ESE, code};
    }
    Msg(EXCHANGE, "EX2: EseGetEnvironment OK");
    if (environment) Ex2Ese().free(environment);
    return {EX2_OK, 0};
  }

  Ex2Result RestoreDatabase(const _tagEX2_BACKUP_HDR& header, uint32_t index, uint32_t count) {
    const bool logsOnly = header.backupType == kLogsOnly;
    if (!logsOnly) Msg(EXCHANGE, "EX2: Preparing to restore database [%d] of [%d]", index, count);
    // No file entries follow a logs-only header. The ESE way just asks for the environment, and a
    // move has nothing to do until the logs.
    if (logsOnly) return work_->moveRestore ? Ex2Result{EX2_OK, 0} : GetEnvironment();
    const std::vector<std::u16string> streams = List(header.paths, sizeof(header.paths) / 2);
    std::vector<std::string> destinations;
    if (!work_->moveRestore) {
      const Ex2Result added = AddDatabase(header, index, &destinations);
      if (added.kind != EX2_OK) return added;
    }
    Msg(EXCHANGE, "EX2: [%ld] database files to restore", header.fileCount);
    // Files go only where the header listed them and ESE placed them.
    if (header.fileCount > streams.size() ||
        (!work_->moveRestore && header.fileCount > destinations.size())) {
      // A header that announces 3 files but lists 2 paths ends here, before any of its file
      // entries is read. Without this test the loop below could index past the end of
      // destinations.
      Msg(CRITICAL, "EX2: [%ld] database files are more than the [%ld] listed", header.fileCount,
          uint32_t(
              std::min(streams.size(), work_->moveRestore ? streams.size() : destinations.size())));
      return {EX2_STATUS, EX2_STREAM_ERROR};
    }
    // In a move no destination is passed, only the alternate folder; otherwise entry f goes to the
    // f-th path that ESE returned for this database.
    for (uint32_t f = 0; f < header.fileCount; ++f) {
      const Ex2Result written =
          work_->moveRestore
              ? Ex2RestoreFileEntry(&files_, "", work_->restoreDirectory)
              : Ex2RestoreFileEntry(&files_, destinations[f], work_->restoreDirectory);
      if (written.kind != EX2_OK) return written;
    }
    return {EX2_OK, 0};
  }

  Ex2Result AddDatabase(const _tagEX2_BACKUP_HDR& header, uint32_t index,
                        std::vector<std::string>* destinations) {
    const std::u16string name = Ex2WideField(header.databaseName, 261);
    const std::string guidText = NarrowField(header.guidText, 261);
    const std::string display = Ex2Narrow(name.c_str());
    Msg(EXCHANGE, "EX2: RestoreAddDB name [%s]->[%s]", work_->groupName.c_str(), display.c_str());
    const std::vector<std::u16string> streams = List(header.paths, sizeof(header.paths) / 2);
    for (const std::u16string& stream : streams)
      Msg(EXCHANGE, "EX2: RestoreAddDB Streams [%s]", Ex2Narrow(stream.c_str()).c_str());
    Msg(EXCHANGE, "EX2: GUID for Mailbox Database [%s] is [%s]", display.c_str(), guidText.c_str());
    uint8_t guid[16] = {};
    // A malformed GUID is treated as a damaged stream and never reaches ESE.
    if (!GuidBytes(guidText, guid)) return {EX2_STATUS, EX2_STREAM_ERROR};
    char16_t* list = nullptr;
    if (uint32_t code =
            Ex2RestoreAddDatabase(files_.context, name.c_str(), guid, header.paths, &list)) {
      Msg(CRITICAL, "EX2: EseRestoreAddDatabase failed [%x]", code);
      // The flag outlives this result: LclEseRestoreWork turns it into status 3213 at the end.
      if (code == platform::ESE_DATABASE_IN_USE) work_->databaseInUse = 1;
      return {EX2_ESE, code};
    }
    // ESE hands back the destination paths as NUL-terminated texts closed by an empty one. They
    // are copied first, because the list is freed right after.
    for (const char16_t* at = list; at && *at; at += std::char_traits<char16_t>::length(at) + 1)
      destinations->push_back(Ex2Narrow(at));
    if (list) Ex2Ese().free(list);
    Msg(EXCHANGE, "EX2: EseRestoreAddDatabase OK, destination path [%s]",
        destinations->empty() ? "" : destinations->front().c_str());
    const Ex2Result environment = GetEnvironment();
    if (environment.kind != EX2_OK) return environment;
    // Done for the first database only and before any file is written, so nothing this restore
    // puts in the folder is affected. An error is traced and the restore goes on.
    if (index == 1 && !destinations->empty())
      if (uint32_t error = Ex2DeleteOldLogs(work_->groupName, FolderOf(destinations->front())))
        Msg(EXCHANGE, "EX2: Check for Storage Group [%s] path returned error [%lu]",
            work_->groupName.c_str(), error);
    return {EX2_OK, 0};
  }

  Ex2Result RestoreLogs() {
    uint32_t count = 0;
    std::vector<std::string> names;
    if (uint32_t status = Ex2ReadLogHeader(work_->source, work_->dataFormatVersion, &count, &names))
      return {EX2_STATUS, status};
    Msg(EXCHANGE, "EX2: Restoring %ld logs", count);
    // A log goes into restoreDirectory under its own name, whatever folder
    // the table gives it; the entry's own name is not used.
    for (uint32_t i = 0; i < count; ++i) {
      std::string leaf;
      // The count and the name table are read from the stream, so they may disagree: with 5 logs
      // counted and 4 names, the fifth ends the restore with a stream error. Logs already written
      // stay where they are.
      if (i >= names.size() || !Ex2LeafName(names[i], &leaf)) {
        Msg(CRITICAL, "EX2: Log name [%s] is not a plain file name",
            i < names.size() ? names[i].c_str() : "");
        return {EX2_STATUS, EX2_STREAM_ERROR};
      }
      const Ex2Result written =
          Ex2RestoreFileEntry(&files_, work_->restoreDirectory + leaf, work_->restoreDirectory);
      if (written.kind != EX2_OK) return written;
    }
    return {EX2_OK, 0};
  }

  Ex2Result CompleteAndClose(bool failed, const _tagEX2_BACKUP_HDR& header) {
    Ex2Result result{EX2_OK, 0};
    // Completion needs a restore without errors, the finalize flag and an open context. Without
    // the flag the context is still closed normally, but the restore is left uncompleted.
    if (!failed && work_->finalize && files_.context) {
      Msg(EXCHANGE, "EX2: Completing restore");
      const std::u16string folder = platform::Utf8ToUtf16Text(work_->restoreDirectory);
      const std::u16string group = Ex2WideField(header.groupName, 261);
      if (uint32_t code =
              Ex2RestoreComplete(files_.context, folder.c_str(), folder.c_str(), group.c_str())) {
        Msg(CRITICAL, "EX2: Unable to complete restore (%ld)", code);
        result = {EX2_ESE, code};
        // A failed completion turns the close below into an abort.
        failed = true;
      }
    }
    if (!files_.context) return result;
    if (failed) {
      // The code of an aborting close is not looked at, so it cannot hide the error that led here.
      Ex2RestoreClose(files_.context, 1);
      Msg(EXCHANGE, "EX2: RestoreClose ABORT");
    } else if (uint32_t code = Ex2RestoreClose(files_.context, 0)) {
      Msg(EXCHANGE, "EX2: RestoreClose failed [%d]", code);
      result = {EX2_ESE, code};
    } else {
      Msg(EXCHANGE, "EX2: RestoreClose normally...");
    }
    files_.context = nullptr;
    return result;
  }

  _tagEX2_INSTANCE* instance_;
  Ex2RestoreWork* work_;
  Ex2FileTarget files_;
};

}  // namespace

Ex2Result Ex2CheckServicePack(const _tagEX2_COUNT_HDR& count) {
  Msg(EXCHANGE,
      "EX2: Verifying current installed Exchange service pack is compatible with service pack "
      "on tape.");
  const uint32_t installed = Ex2ServicePackBuild();
  // An installed build of 0 means that the registry value could not be read; the restore is then
  // allowed instead of blocked.
  if (installed == 0 || installed == count.servicePackBuild ||
      Ex2ServicePacksCompatible(count.servicePackBuild, installed))
    return {EX2_OK, 0};
  Msg(CRITICAL, "EX2: Exchange [%s] on tape is incompatible with exchange [%s] currently running.",
      Ex2ServicePackText(count.servicePackBuild), Ex2ServicePackText(installed));
  return {EX2_STATUS, kIncompatible};
}

// Sorts the known builds into an old pair, 4417 and 4712, and a new pair, 5762 and 6249. Tape 5762
// on installed 6249 fits, as both are new; tape 4712 on 6249 does not, since 6249 is neither old
// nor below 4713. Tape 4712 on an unlisted 4500 fits, being below 4713. A tape build outside both
// pairs is accepted with any installation.
bool Ex2ServicePacksCompatible(uint32_t tape, uint32_t installed) {
  const bool tapeOld = tape == 4417 || tape == 4712;
  const bool tapeNew = tape == 5762 || tape == 6249;
  const bool installedOld = installed == 4417 || installed == 4712;
  const bool installedNew = installed == 5762 || installed == 6249;
  if (tapeOld) return installedOld || (installed < 4713 && !installedNew);
  if (tapeNew) return installedNew || (installed >= 5762 && !installedOld);
  return true;
}

const char* Ex2ServicePackText(uint32_t build) {
  switch (build) {
    case 4417:
      return "service pack not installed";
    case 4712:
      return "service pack 1";
    case 5762:
      return "service pack 2";
    case 6249:
      return "service pack 3";
    default:
      return "service pack Unknown";
  }
}

uint32_t Ex2OpenGroupRestore(_tagEX2_INSTANCE*, _tagODSOBJECT* object) {
  // Clears 16 + 4 = 20 bytes: the byte total at 0, the backup type at 8, the finalize word at 12
  // and the format at 16.
  memset(object->driverArea, 0, kFormatOffset + 4);
  object->tag20Value = EX2_METHOD_RESTORE;
  const bool finalize = !(object->options & EX2_NO_FINALIZE);
  Msg(EXCHANGE, finalize ? "EX2: Finalize is SET" : "EX2: Finalize is NOT set");
  uint32_t format = 0;
  const uint32_t status = SvcGetTagDwordEx(object->attributes, EX2_TAG_DATA_FORMAT, &format);
  // A backup without the tag counts as format 0, whereas any other error in reading it fails the
  // open.
  if (status == kTagAbsent)
    format = 0;
  else if (status != 0)
    return status;
  if (format > 1) {
    Msg(CRITICAL, "EX2: Error: the data format version is not supported [%d]", format);
    return kIncompatible;
  }
  const std::string name = Ex2GroupName(object);
  // Checked before the restore starts, because OpenEse later joins this name into the folder path
  // as it is.
  if (!PlainGroupName(name)) {
    Msg(CRITICAL, "EX2: Storage group name [%s] is not one plain name", name.c_str());
    return kBadArgument;
  }
  SetAreaWord(object, kFinalizeOffset, finalize ? 1 : 0);
  SetAreaWord(object, kFormatOffset, format);
  return 0;
}

Ex2Result LclEseRestoreWork(_tagEX2_INSTANCE* instance, Ex2RestoreWork* work) {
  Ex2Result result{EX2_OK, 0};
  if (uint32_t status = Ex2CopyServerName(instance, work->serverName))
    result = {EX2_STATUS, status};
  if (result.kind == EX2_OK) {
    Msg(EXCHANGE, "EX2: Attempting to acquire rights");
    // Missing privileges are only traced; the restore carries on and leaves it to the later calls
    // to fail if they need them.
    if (SvcExtAdjustPrivilege(u"SeRestorePrivilege", 2) != 0 ||
        SvcExtAdjustPrivilege(u"SeBackupPrivilege", 2) != 0)
      Msg(EXCHANGE, "EX2: Unable to acquire rights");
    // The lock ends with this block, before Run, because OpenEse takes the same std::mutex and a
    // thread must not lock it twice.
    std::lock_guard<std::mutex> held(Ex2ListLock());
    for (uint32_t i = 0; instance->groupConfigList && i < instance->groupConfigCount; ++i) {
      const _tagDTBPRP_CONFIG_EX2_SG& record = instance->groupConfigList[i];
      // A move needs both the flag and a non-empty path; with either missing the group is restored
      // through ESE.
      if (Utf8icmp(record.name, work->groupName.c_str()) == 0 && record.alternateRestore &&
          record.alternateRestorePath[0]) {
        work->moveRestore = 1;
        // The length is bounded by the field size, so a path that fills the field without a NUL is
        // not read beyond it.
        work->restoreDirectory.assign(record.alternateRestorePath,
                                      strnlen(record.alternateRestorePath, EX2_NAME_CHARS));
      }
    }
  }
  if (result.kind == EX2_OK) result = GroupRestore(instance, work).Run();
  // Replaces whatever code the failed step left, so that the caller gets the status for a mounted
  // database.
  if (work->databaseInUse) {
    Msg(EXCHANGE,
        "EX2: Mailbox database is in use, please dismount it and re-try the restore operation.");
    result = {EX2_STATUS, kInUse};
  }
  return result;
}

uint32_t Ex2WriteGroup(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  Ex2RestoreReader reader(object);
  Ex2RestoreWork work;
  work.object = object;
  work.source = &reader;
  work.classId = object->classId;
  work.groupName = Ex2GroupName(object);
  // Both words were stored by Ex2OpenGroupRestore, so the open has to come before this write.
  work.finalize = AreaWord(object, kFinalizeOffset);
  work.dataFormatVersion = AreaWord(object, kFormatOffset);
  const Ex2Result result = LclEseRestoreWork(instance, &work);
  // Called after success and failure alike, before the result is looked at.
  reader.GiveBack();
  if (result.kind == EX2_OK) return 0;
  Msg(CRITICAL, "EX2: LclEseRestoreWork failed [%d]", result.code);
  // The first trace shows the raw code, the second the status it maps to, which is what the caller
  // gets.
  const uint32_t status = Ex2ResultToStatus(result);
  Msg(CRITICAL, "EX2: LclEseRestoreWork failed [%d]", status);
  return status;
}

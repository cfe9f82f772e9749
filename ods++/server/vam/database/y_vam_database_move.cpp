// Moving the file index off a volume that runs short of space, and back to
// the database folder once that has room again.
#include <strings.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ods++/server/vam/database/y_vam_database.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup/config/path_map.h"
#include "sup/file/file_api.h"
#include "sup/file/file_copy.h"
#include "sup/trace/trace.h"

namespace {

const char kFile[] = "ods++\\server\\vam\\database\\YVamDatabaseMove";
constexpr uint32_t kHiddenSystem = 6;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kNoFreeSpace = 127;
constexpr uint32_t kBadArgument = 36;

TQ::YString Quoted(const TQ::YString& text) { return "\"" + text + "\""; }

TQ::YString MoveFolderName() { return TQ::YUtil::ExpandMacros("$product$") + " Database"; }

// A volume answers all ones when its free space cannot be read.
constexpr uint64_t kUnknownFreeSpace = 0xFFFFFFFFFFFFFFFFull;

}  // namespace

YVamDatabase::YWalk::YWalk(const YVamDatabase& database) : m_database(database) {
  TQ::YMutex::YLock lock = database.LockConnection();
  ++database.m_walks;
}

YVamDatabase::YWalk::~YWalk() {
  TQ::YMutex::YLock lock = m_database.LockConnection();
  --m_database.m_walks;
}

void YVamDatabase::MoveBackToDefaultPath() {
  TQ::YString target;
  try {
    if (!IsDatabasePathMoved()) return;
    TQ::YMutex::YLock connection = LockConnection();
    if (m_walks > 0) return;
    const TQ::YString current = GetDatabasePath();
    target = GetDefaultDatabasePath();
    const uint64_t free = TQ::YVolume(target).GetVolumeFreeSpace();
    if (free == kUnknownFreeSpace || free < GetDatabaseSize() + kTargetExtraSpace) return;
    LiveMove(current, target);
    Trace(CRITICAL, "Moving database from " + Quoted(current) + " to " + Quoted(target));
  } catch (const TQ::YError& error) {
    Trace(CRITICAL,
          "Failed to move the database back to the original path even though there was enough "
          "space on the disk: " +
              target + " " + error.GetSummary());
  }
}

TQ::YString YVamDatabase::CheckDatabasePath(bool force) {
  // Held from the decision to the reopen, so that no walk starts between.
  TQ::YMutex::YLock connection = LockConnection();
  if (m_walks > 0) {
    Trace(VAM_FSTORE, "The database check waits for the running walk of " + m_name);
    return TQ::YString();
  }
  const TQ::YString current = GetDatabasePath();
  force = force || TQ::YProfile().GetYesNo("debug", "forceDatabaseMove", false);
  const TQ::YString folderOfCurrent = TQ::YUtil::RemoveFileFromPath(current, "\\");
  TQ::YVolume currentVolume;
  bool currentKnown = false;
  try {
    currentVolume = TQ::YVolume(folderOfCurrent);
    currentKnown = true;
    if (!force && currentVolume.GetVolumeFreeSpace() >= kKeepFreeSpace) return TQ::YString();
  } catch (const TQ::YError&) {
    Trace(CRITICAL,
          "Failed to find the volume that the agent database is supposed to be on.  Finding a "
          "new volume");
  }

  const uint64_t needed = GetDatabaseSize() + kTargetExtraSpace;
  std::vector<TQ::YVolume> volumes;
  TQ::YVolUtil::BuildVolumeList(volumes, 0xFFFFFFFF);
  std::vector<std::pair<uint64_t, TQ::YVolume>> candidates;
  for (const TQ::YVolume& volume : volumes) {
    if (volume.GetDriveTypeW() != kDriveFixed) continue;
    if (currentKnown && volume == currentVolume) continue;
    const uint64_t free = volume.GetVolumeFreeSpace();
    if (free != kUnknownFreeSpace && free >= needed) candidates.emplace_back(free, volume);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  // The database folder's own volume takes the database back into that
  // folder, under its default name.
  const TQ::YString databaseFolder = TQ::YUtil::GetPathMap(PATHDATABASE);
  TQ::YVolume databaseVolume;
  bool databaseVolumeKnown = false;
  try {
    databaseVolume = TQ::YVolume(databaseFolder);
    databaseVolumeKnown = true;
  } catch (const TQ::YError&) {
    // No candidate is then taken for the database folder's volume.
  }

  for (const auto& candidate : candidates) {
    const TQ::YVolume& volume = candidate.second;
    TQ::YString target;
    try {
      TQ::YString folder;
      if (volume.HasDriveLetterPath())
        folder = databaseVolumeKnown && volume == databaseVolume
                     ? databaseFolder
                     : volume.GetDriveLetterPath() + MoveFolderName();
      else
        folder = volume.GetGuidPath() + MoveFolderName();
      target = TQ::YUtil::AppendPathSep(folder, "\\") + TQ::YUtil::GetFileFromPath(current, "\\");
      LiveMove(current, target);
      Trace(CRITICAL,
            "Moving database from " + Quoted(current) + " to " + Quoted(GetDatabasePath()));
      return target;
    } catch (const TQ::YError& error) {
      Trace(CRITICAL, "Failed to move database from " + current + "\" to \"" + target +
                          "\" Because: " + error.GetInfo().GetString());
    }
  }
  Trace(CRITICAL, "Failed to find a suitable volume for the database");
  TQ::YRaiseInfo(CRITICAL, kNoFreeSpace, 0, __LINE__, kFile, "YVamDatabase::CheckDatabasePath",
                 "No free space for agent database");
}

void YVamDatabase::LiveMove(const TQ::YString& oldPath, const TQ::YString& newPath) {
  // Copying a file onto itself would delete it first.
  if (strcasecmp(oldPath.c_str(), newPath.c_str()) == 0)
    TQ::YRaiseInfo(CRITICAL, kBadArgument, 0, __LINE__, kFile, "YVamDatabase::LiveMove",
                   "The database is already at the path");
  YIndexLock lock = LockIndex();
  TQ::YFileUtil::CreateDirectoryW(TQ::YUtil::RemoveFileFromPath(newPath, "\\"), kHiddenSystem);
  ProcessRemoves();
  Sync();
  Exec("DROP TABLE IF EXISTS on_disk_temporary");
  Exec("CREATE TABLE on_disk_temporary AS SELECT * FROM temp_file_info");
  // A statement left prepared would keep the old connection from closing.
  const bool prepareInsert = m_insertToDiskQuery != nullptr;
  ReleaseStatements();
  bool keyWritten = false;
  try {
    Reopen(newPath, [&] {
      SvcDeleteFile(0, newPath.c_str());
      // SQLite's own name: a stale journal would be rolled back into the copy.
      SvcDeleteFile(0, (newPath + "-journal").c_str());
      const uint32_t status = SvcCopyFile(0, oldPath.c_str(), 0, newPath.c_str());
      if (status != 0) TQ::YRaise(CRITICAL, status, 0, __LINE__, kFile, "YVamDatabase::LiveMove");
      // Written once the copy is whole: a move cut short keeps the old key
      // with the old file.
      TQ::YProfile profile;
      profile.PutString("fileStores", m_name, newPath);
      profile.Close();
      keyWritten = true;
    });
  } catch (const TQ::YError&) {
    // The old file is whole: take it up again, and the old key with it.
    SvcDeleteFile(0, newPath.c_str());
    Reopen(oldPath);
    if (keyWritten) {
      TQ::YProfile profile;
      profile.PutString("fileStores", m_name, oldPath);
      profile.Close();
    }
    RestoreMemoryTable(prepareInsert);
    throw;
  }
  SvcDeleteFile(0, oldPath.c_str());
  RestoreMemoryTable(prepareInsert);
  m_moved = true;
}

void YVamDatabase::RestoreMemoryTable(bool prepareInsert) {
  CreateMemoryTable();
  Exec("INSERT INTO memdb.temp_file_info SELECT * FROM on_disk_temporary");
  Exec("DROP TABLE on_disk_temporary");
  if (!prepareInsert) return;
  // The rebuild table went with the old connection; the statement needs it.
  BeginDatabaseRebuild();
  PrepareInsertToDisk();
}

// The dirty-path pass of one volume: directories created, deleted or
// renamed in the range (and those the last backup could not enumerate)
// become tagged exclusions of the manager's filter, so the change pass
// ignores what lies below them, and each is resolved as a whole against
// the snapshot: backed up again, removed, or the file index repaired where
// a file and a directory exchanged a name.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/header/y_header_group_context.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/types.h"
#include "platform/usn_journal.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"

namespace {

const char kFile[] = "ods++\\server\\vam\\journal\\YUsnJournalManager";
const char kPrefix[] = "YUsnJournalManager:";
// Creations, deletions and both names of a rename.
constexpr uint32_t kDirectoryReasons =
    platform::USN_REASON_FILE_CREATE | platform::USN_REASON_FILE_DELETE |
    platform::USN_REASON_RENAME_OLD_NAME | platform::USN_REASON_RENAME_NEW_NAME;
// The directory's former content may be gone.
constexpr uint32_t kContentGone =
    platform::USN_REASON_FILE_DELETE | platform::USN_REASON_RENAME_OLD_NAME;
constexpr uint32_t kPathBufferSize = 65640;

void Line(uint32_t level, const TQ::YString& text) { TQ::ClassTrace(level, kPrefix, text.c_str()); }

// Folder paths are told from file paths by the trailing separator alone: "C:\a\" is a folder,
// "C:\a" is not, and an empty path is not.
bool IsFolderPath(const TQ::YString& path) {
  const std::string text = path.c_str();
  return !text.empty() && text.back() == '\\';
}

}  // namespace

// State of one volume's run, handed by reference from the collecting step to the resolving step.
// The counters feed the closing trace lines, and collected and previous also decide whether there
// is anything to resolve.
struct YUsnJournalManager::DirtyPass {
  const TQ::YVolume& volume;
  void* snapshot;
  TQ::YString mount;
  // The primary mount path and the snapshot root, without trailing
  // separator.
  TQ::YString liveRoot;
  TQ::YString snapshotRoot;
  TQ::YHeapPtr<unsigned char> buffer{kPathBufferSize, "USN Path buffer"};
  std::atomic<uint32_t> collected{0};
  uint32_t previous = 0;
  uint64_t recursivelyBackedUp = 0;
  uint64_t backedUpAsFiles = 0;
  uint64_t recursivelyDeleted = 0;
  uint64_t deletedFiles = 0;
  // Replaced by a new group for each dirty path whose former children are checked;
  // SignalChildRemoved reports every child of that path under it.
  std::shared_ptr<YHeaderGroupContext> group;
};

// Once a node has a tag, later ones don't replace it, so the first record decides. A directory
// created and then deleted within the range keeps false and is ignored when absent; one deleted
// first and then created again keeps true, so its former children are still checked.
TQ::YNullable<bool> YUsnJournalManager::KeepFirstTag(const TQ::YPathFilterNode* node,
                                                     const TQ::YNullable<bool>& tag) {
  return node && !node->GetTag().IsNull() ? node->GetTag() : tag;
}

void YUsnJournalManager::ProcessDirtyPaths(const TQ::YVolume& volume,
                                           TQ::YWinUtil::YWinHandle& snapshot,
                                           const TQ::YUsnJournal::UsnQuery& query) {
  VolumeTrace(USN, volume, ": Begin 3rd pass ProcessDirtyPaths");
  YVamDatabaseProcedures::SyncDatabase(m_objectContext);
  // Starts an empty cache for this volume. The change pass goes on using it, so it must be opened
  // here, before the first record is put, and not again between the two passes.
  OpenJournalCache();
  // Has to be set before the first Add below, as it settles which tag a node keeps when paths are
  // added more than once.
  m_pathFilter.SetTagFactory(&YUsnJournalManager::KeepFirstTag);

  const TQ::YString mount = volume.GetPrimaryMountPath();
  DirtyPass pass{volume, static_cast<void*>(snapshot), mount, TQ::YUtil::RemovePathSep(mount, "\\"),
                 TQ::YUtil::RemovePathSep(GetSnapPath(volume.GetGuidPath()), "\\")};
  const auto last = m_lastDirtyPaths.find(volume);
  if (last != m_lastDirtyPaths.end()) {
    for (const TQ::YFileSelection& selection : last->second) {
      VolumeTrace(
          USN, volume,
          ": Adding previous back up jobs dirty path " + selection.GetDescriptor()->GetPath());
      // The tag false says that no former content is known to be gone. Such a directory is backed
      // up again as a whole if it exists and is ignored if it doesn't.
      m_pathFilter.Add(selection.GetDescriptor(), selection.IsExclude(),
                       TQ::YNullable<bool>(false));
      ++pass.previous;
    }
  }

  VolumeTrace(USN, volume, ": finding dirty paths and adding to filter");
  // One reader is used here, unlike in the change pass: CollectDirtyPath writes every path into
  // the pass's single buffer, which parallel readers would overwrite.
  TQ::YUsnJournal::IterateJournalRecords(
      volume, query, kDirectoryReasons,
      [this, &pass](const TQ::YUsnJournal::UsnRecord& record) { CollectDirtyPath(pass, record); },
      1);
  VolumeTrace(USN, volume,
              ": added " + TQ::YUtil::NumberToString(pass.collected.load()) + " dirty paths and " +
                  TQ::YUtil::NumberToString(pass.previous) + " from previous backup");
  // Paths from the previous backup are enough to go on, even if this range brought no new
  // directory changes.
  if (pass.collected == 0 && pass.previous == 0) return;

  VolumeTrace(USN, volume, ": Processing dirty paths.");
  // Resolving starts only after all records are collected, so each node has its final tag and
  // nested dirty paths have already been told redundant.
  m_pathFilter.Visit(
      volume, [this, &pass](const TQ::YPathFilterNode& node) { ResolveDirtyPath(pass, node); });
  YVamDatabaseProcedures::SyncDatabase(m_objectContext);
  VolumeTrace(
      USN, volume,
      ": Recursively deleted dirty paths: " + TQ::YUtil::NumberToString(pass.recursivelyDeleted));
  VolumeTrace(USN, volume,
              ": Recursively backed-up dirty paths: " +
                  TQ::YUtil::NumberToString(pass.recursivelyBackedUp));
  VolumeTrace(
      USN, volume,
      ": Backed-up dirty paths to files: " + TQ::YUtil::NumberToString(pass.backedUpAsFiles));
  VolumeTrace(USN, volume,
              ": Deleted files to dirty paths: " + TQ::YUtil::NumberToString(pass.deletedFiles));
  VolumeTrace(USN, volume, ": End 3rd pass ProcessDirtyPaths.");
}

void YUsnJournalManager::CollectDirtyPath(DirtyPass& pass,
                                          const TQ::YUsnJournal::UsnRecord& record) {
  // Records of files are left for the change pass; they aren't put into the cache here, so it
  // still sees them as new.
  if (!(record.GetFileAttributes() & FILE_ATTRIBUTE_DIRECTORY)) return;
  uint32_t links = 0;
  const char16_t* found =
      TQ::YUsnJournal::GetPathFromUsnRecord(pass.snapshot, record, pass.buffer, links);
  // A directory that has no path in the snapshot can't be placed in the filter and is skipped.
  if (!found) return;
  const TQ::YString path(found);
  Line(USN_DETAIL, "Considering USN directory modified path: " + path);
  const TQ::YString live = pass.liveRoot + path;

  // Tested against this backup's own rules: the filter's dirty paths
  // deselect every directory at or below them, which must be told
  // redundant here.
  if (GetUserSelection(pass.volume, path)) {
    Line(USN_DETAIL, "USN directory modified path is in selection: " + path);
    // A reason with the delete or the old-name bit gives true, a plain creation or new name gives
    // false. ResolveDirtyPath reads this as the question whether records of former content must be
    // looked at.
    const bool tag = record.GetReason() & kContentGone;
    auto descriptor = std::make_shared<TQ::YFileDescriptor>(TQ::YUtil::AppendPathSep(live, "\\"),
                                                            "*", true, false);
    // The path is added as an exclusion so that later lookups in the manager's filter find nothing
    // selected below it. Add returns false when the path brings nothing new, for instance below a
    // directory that is already dirty.
    if (m_pathFilter.Add(descriptor, true, TQ::YNullable<bool>(tag))) {
      // With the record in the cache, the change pass doesn't take it as new and won't handle the
      // directory a second time.
      PutToJournalCache(record);
      ++pass.collected;
      Line(USN, "Added dirty path: " + live);
    } else {
      Line(USN, "Ignored redundant dirty path: " + live);
    }
    return;
  }

  // Reached only for directories the backup's own rules don't select. Unless the filter holds a
  // matching exclusion for them, there is nothing to announce.
  if (!GetPathDeSelectionThirdPass(pass.volume, path)) return;
  // Each of the directory's records, here and in the change pass, would
  // announce the exclusion again.
  if (!PutToJournalCache(record)) return;
  Line(USN_DETAIL, "ProcessDirtyPaths: UNEXCLUDED->EXCLUDED fix: " + path);
  // The exclusion is news to the server only if the parent folder is selected; under an unselected
  // parent the directory wasn't part of the backup through it.
  if (!GetPathSelection(pass.volume, TQ::YUtil::RemoveFileFromPath(path, "\\"), nullptr)) {
    Line(VAM_EXCLUDE,
         "ProcessDirtyPaths: File NOT excluded (GetPathSelection=nullptr) " + path + ", " + live);
    return;
  }
  if (TQ::YFileUtil::DoesFileExist(pass.snapshotRoot + path)) {
    Line(VAM_EXCLUDE, "ProcessDirtyPaths: File excluded " + path + ", " + live);
    SignalFileExcluded(live);
  } else {
    Line(VAM_EXCLUDE, "ProcessDirtyPaths: File NOT excluded (does not exist): " + path);
  }
}

void YUsnJournalManager::ResolveDirtyPath(DirtyPass& pass, const TQ::YPathFilterNode& node) {
  // Nodes with a null tag come from the backup's own rules or are mere steps on the way to a
  // deeper path. Only dirty paths carry a tag.
  if (node.GetTag().IsNull()) return;
  const bool tag = node.GetTag()();
  const TQ::YPathFilterNode::Components parts = node.GetPathComponents();
  TQ::YString live = parts.front();
  TQ::YString snapshotPath = pass.snapshotRoot;
  for (auto part = std::next(parts.begin()); part != parts.end(); ++part) {
    live += "\\" + *part;
    snapshotPath += "\\" + *part;
  }
  // The form without trailing separator is kept for the existence test and for the case that a
  // file now has this name.
  const TQ::YString file = snapshotPath;
  live += "\\";
  snapshotPath += "\\";

  // The include rule above the dirty path decides how it is backed up.
  std::shared_ptr<TQ::YFileDescriptor> governing;
  // Climbs from the node towards the root and stops at the nearest include rule. The node's own
  // dirty-path rule is an exclusion and is therefore passed over.
  for (const TQ::YPathFilterNode* at = &node; at && !governing; at = at->GetParent()) {
    const TQ::YFileSelection* rule = at->GetFileSelection(parts.begin(), parts.end(), at == &node);
    if (rule && !rule->IsExclude()) governing = rule->GetDescriptor();
  }
  // Without an include rule there is no descriptor to back up or remove with. The error leaves the
  // whole pass, and BackupChanges then hands the volume to the second pass.
  if (!governing)
    TQ::YRaiseInfo(
        CRITICAL, 12011, TQ::YERROR_KIND_STATUS, __LINE__, kFile,
        "YUsnJournalManager::ResolveDirtyPath",
        ("All paths have been excluded or are missing for volume " + pass.mount).c_str());

  const TQ::YVolume& volume = pass.volume;
  // The comparison respects case, so a directory that was renamed only in the case of its letters
  // counts as gone under its old name.
  const TQ::YFileUtil::PathExistence exists = TQ::YFileUtil::DoesPathExistCaseSensitive(file);
  if (exists == TQ::YFileUtil::PathIsDirectory) {
    const TQ::YString mapped = GetOriginalPath(snapshotPath);
    // A true tag means that the directory of this name may be a different one from before. Its
    // recorded children are compared with the snapshot first, and those that are missing are
    // reported removed before the recursive backup is submitted.
    if (tag) {
      pass.group = std::make_shared<YHeaderGroupContext>(m_objectContext);
      YVamDatabaseProcedures::IteratePath(
          m_objectContext, mapped,
          [this, &pass](const TQ::YString& path) { return RemoveStaleChild(pass, path); });
    } else {
      // A file of this name before: its record goes, the directory comes.
      const TQ::YString asFile = TQ::YUtil::RemovePathSep(mapped, "\\");
      YVamDatabase::YFileRecord record;
      // File records are stored without a trailing separator, so a file "C:\a" replaced by a
      // directory "C:\a\" leaves its old record behind unless it is taken out by that name.
      if (m_objectContext->m_fileIndex->Find(asFile, record)) {
        VolumeTrace(USN, volume, ": File to dirty path; removing file from agent DB: " + asFile);
        m_objectContext->m_fileIndex->QueueRemove(asFile, false);
        ++pass.deletedFiles;
      }
    }
    VolumeTrace(USN, volume, ": Dirty path exists; submitting for recursive backup: " + mapped);
    ProcessModifiedFile(governing, snapshotPath);
    ++pass.recursivelyBackedUp;
  } else if (exists == TQ::YFileUtil::PathIsFile && tag) {
    const TQ::YString mapped = GetOriginalPath(snapshotPath);
    // A file has taken the directory's name, so nothing recorded below the directory can still
    // exist. All of it is removed, and only then is the file submitted.
    pass.group = std::make_shared<YHeaderGroupContext>(m_objectContext);
    YVamDatabaseProcedures::IteratePath(m_objectContext, mapped,
                                        [this, &pass, &snapshotPath](const TQ::YString& path) {
                                          return RemoveChildOfFile(pass, snapshotPath, path);
                                        });
    VolumeTrace(USN, volume,
                ": Dirty path to file exists; submitting for backup: " +
                    TQ::YUtil::RemovePathSep(live, "\\"));
    ProcessModifiedFile(governing, file);
    ++pass.backedUpAsFiles;
  } else if (tag) {
    VolumeTrace(USN, volume, ": Dirty path is deleted; submitting for recursive deletion: " + live);
    // One recursive removal covers the directory and what was recorded below it, so the children
    // aren't reported one by one.
    ProcessRemovedFile(governing, snapshotPath, true);
    ++pass.recursivelyDeleted;
  } else {
    // With a false tag and no directory in the snapshot, nothing is reported: the directory came
    // and went within the range, or was only carried over from the previous backup.
    Line(USN_DETAIL, "Dirty path no longer exists; ignoring: " + live);
  }
}

namespace {

// Puts a recorded path on the snapshot by exchanging its volume part for the snapshot root. A
// trailing separator stays, which the comparison in RemoveChildOfFile relies on.
TQ::YString SnapshotForm(const TQ::YString& snapshotRoot, const TQ::YString& path) {
  return snapshotRoot + "\\" + TQ::YWinUtil::RemoveVolumeFromPath(path);
}

}  // namespace

// Called for each recorded path below a dirty directory. Returning false keeps the record, because
// the path still exists in the snapshot; returning true gives it up after the removal has been
// reported.
bool YUsnJournalManager::RemoveStaleChild(DirtyPass& pass, const TQ::YString& path) {
  if (TQ::YFileUtil::DoesFileExistCaseSensitive(SnapshotForm(pass.snapshotRoot, path)))
    return false;
  SignalChildRemoved(pass, ": Child path is dirty; submitting file for deletion: ", path);
  return true;
}

bool YUsnJournalManager::RemoveChildOfFile(DirtyPass& pass, const TQ::YString& dirtySnapshotPath,
                                           const TQ::YString& path) {
  // The directory's own record goes without a word to the server.
  if (SnapshotForm(pass.snapshotRoot, path) == dirtySnapshotPath) return true;
  SignalChildRemoved(pass, ": Dirty path to file: submitting child for deletion: ", path);
  return true;
}

void YUsnJournalManager::SignalChildRemoved(DirtyPass& pass, const char* text,
                                            const TQ::YString& path) {
  TQ::ClassTrace(USN, "USN:", ("Volume " + pass.mount + text + path).c_str());
  // Whether the child is reported as a folder follows from the trailing separator of its recorded
  // path, as the path no longer exists to be asked.
  SignalFileRemoved(pass.group, path, IsFolderPath(path));
}

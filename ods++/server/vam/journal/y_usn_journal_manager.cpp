/*
 * Decides for each selected volume whether its backup can follow the change journal, and holds the
 * rule lookups that both journal passes use. Initialize must run first: it loads the rules, dirty
 * paths and journal positions of the last backup from the object XML and copies the current
 * filter. BackupChanges then tries BackupVolumeChanges on each volume that isn't FAT, which
 * compares old and new rules, opens the snapshot and runs the dirty-path pass before the change
 * pass. Any refusal is thrown as an error, and the volume's include rules then go to the caller's
 * list for the second pass.
 */
#include "ods++/server/vam/journal/y_usn_journal_manager.h"

#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/clock.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"

namespace {

const char kFile[] = "ods++\\server\\vam\\journal\\YUsnJournalManager";
const char kPrefix[] = "YUsnJournalManager:";
constexpr uint32_t kJournalRefused = 12011;

// Never returns. BackupChanges catches the error for a refused volume, so a refusal there costs
// the journal pass but not the backup of that volume.
[[noreturn]] void Refuse(uint32_t level, uint32_t line, const char* function,
                         const TQ::YString& info) {
  TQ::YRaiseInfo(level, kJournalRefused, TQ::YERROR_KIND_STATUS, line, kFile, function,
                 info.c_str());
}

void Line(uint32_t level, const TQ::YString& text) { TQ::ClassTrace(level, kPrefix, text.c_str()); }

// The whole type name is compared, without regard to case: "fat32" matches, while "exFAT" matches
// none of the three and counts as a volume to try.
bool IsFatVolume(const TQ::YVolume& volume) {
  const TQ::YString type = volume.GetFsType();
  for (const char* fat : {"FAT32", "FAT16", "FAT"})
    if (strcasecmp(type.c_str(), fat) == 0) return true;
  return false;
}

// The stored document is the server's: a path that is not a plain
// absolute path of this machine ("." or ".." components, device names, the
// host's root) would let it name folders outside the rule it claims to be.
bool IsConfined(TQ::YPathConfinement& confinement, const TQ::YString& path) {
  // Check returns null for an accepted path and otherwise a text that says what is wrong with it,
  // which goes into the trace.
  const char* wrong = confinement.Check(path, true);
  if (wrong) Line(USN, "Stored path refused: " + path + ": " + wrong);
  return !wrong;
}

// A descriptor read from the last object XML, put on its volume.
class StoredDescriptor : public TQ::YFileDescriptor {
 public:
  // Gives access to the inherited volume member, which LoadRules fills in only after it has found
  // that the mount path exists.
  void SetVolume(const TQ::YVolume& volume) { m_volume = volume; }
};

// Adds to filter a rule for each child of root's element name (none when
// it is missing).
void LoadRules(const TiXmlElement* root, const char* name, bool exclude, TQ::YPathFilter& filter,
               TQ::YPathConfinement& confinement) {
  const TiXmlElement* list = root->FirstChildElement(name);
  if (!list) return;
  for (const TiXmlElement* child = list->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    auto descriptor = std::make_shared<StoredDescriptor>();
    descriptor->LoadFromXmlNode(child);
    const TQ::YString& mount = descriptor->GetMountPath();
    // The tests run from left to right, so the disk is touched only for an accepted path with a
    // mount. A skipped include rule is then missing from the last selections; if it is still
    // selected today, BackupVolumeChanges sees it as added and falls back to the second pass.
    if (!IsConfined(confinement, descriptor->GetPath()) || mount.empty() ||
        !TQ::YFileUtil::DoesFileExist(mount)) {
      Line(USN, "File descriptor path does not exist on system: " + descriptor->GetPath() +
                    " on volume: " + mount);
      continue;
    }
    descriptor->SetVolume(TQ::YVolume(mount));
    // A null tag marks an ordinary rule; tags are given only to dirty paths.
    filter.Add(descriptor, exclude, TQ::YNullable<bool>());
  }
}

void LoadDirtyPaths(const TiXmlElement* root, TQ::YPathFilter& filter,
                    TQ::YPathConfinement& confinement) {
  // Missing data isn't an error here: without a root or a list the filter stays empty, and the
  // dirty-path pass has only the journal to go by.
  if (!root) {
    Line(USN, "No dirty paths found: No root element in XML Document");
    return;
  }
  const TiXmlElement* list = root->FirstChildElement("DirtyPaths");
  if (!list) {
    Line(USN, "No dirty paths found, proceeding normally");
    return;
  }
  Line(USN, "Adding dirty paths from last backup:");
  for (const TiXmlElement* child = list->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    const char* attribute = child->Attribute("path");
    // A missing attribute becomes an empty text, which the test below skips like a path that no
    // longer exists.
    std::string text = attribute ? attribute : "";
    // Slashes are turned round before the path is checked, so that the check, the lookup and the
    // descriptor all work on the same form: "C:/a/b" becomes "C:\a\b".
    std::replace(text.begin(), text.end(), '/', '\\');
    const TQ::YString path(text.c_str());
    if (text.empty() || !IsConfined(confinement, path) || !TQ::YFileUtil::DoesFileExist(path)) {
      Line(USN, "    dirty path: " + path + " (not processing - file was deleted from system)");
      continue;
    }
    auto descriptor = std::make_shared<TQ::YFileDescriptor>(path, "*", true, false);
    // The tag stays null in this temporary filter. ProcessDirtyPaths gives the path its tag false
    // when it adds it to the manager's own filter.
    filter.Add(descriptor, true, TQ::YNullable<bool>());
    Line(USN, "    dirty path: " + path);
  }
}

// The title is written even for an empty list, so the trace shows that the comparison was made.
void TraceRules(const char* title, const std::list<TQ::YFileSelection>& rules) {
  Line(CRITICAL, title);
  for (const TQ::YFileSelection& rule : rules)
    Line(CRITICAL, "path: " + rule.GetDescriptor()->GetPath() +
                       " filespec: " + rule.GetDescriptor()->GetFileSpec());
}

}  // namespace

// The context pointer stays null until Initialize, and BackupChanges and the snapshot lookup test
// it before they use it.
YUsnJournalManager::YUsnJournalManager()
    : TQ::YBase("YUsnJournalManager", true),
      m_initialized(false),
      m_fileFailure(false),
      m_thirdPassDisabled(false),
      m_objectContext(nullptr) {}

// The failure flag is read through load because an atomic can't be copied. The record queue and
// the cache locks aren't in the list, so a copy starts with its own. The context pointer is
// shared, and the copy doesn't own it.
YUsnJournalManager::YUsnJournalManager(const YUsnJournalManager& other)
    : TQ::YBase(other),
      m_initialized(other.m_initialized),
      m_fileFailure(other.m_fileFailure.load()),
      m_thirdPassDisabled(other.m_thirdPassDisabled),
      m_disabledVolume(other.m_disabledVolume),
      m_objectContext(other.m_objectContext),
      m_pathFilter(other.m_pathFilter),
      m_lastSelections(other.m_lastSelections),
      m_currentSelections(other.m_currentSelections),
      m_lastDirtyPaths(other.m_lastDirtyPaths),
      m_lastJournalInfo(other.m_lastJournalInfo),
      m_journalInfo(other.m_journalInfo),
      m_journaledVolumes(other.m_journaledVolumes),
      m_journalCache(other.m_journalCache) {}

YUsnJournalManager::~YUsnJournalManager() {
  try {
    // An empty path means that no cache was ever opened, so there is nothing to purge. The error
    // is caught because one that left a destructor would end the process.
    if (!m_journalCache.Path().empty()) m_journalCache.Purge(false);
  } catch (const TQ::YError&) {
    // A cache that cannot go must not stop the context's teardown.
  }
}

void YUsnJournalManager::VolumeTrace(uint32_t level, const TQ::YVolume& volume,
                                     const TQ::YString& text) const {
  Line(level, "Volume " + volume.GetPrimaryMountPath() + text);
}

void YUsnJournalManager::Initialize(YObjectContext* context) {
  m_objectContext = context;
  const TiXmlElement* root = context->m_objectXml.RootElement();

  TQ::YPathConfinement confinement;
  TQ::YPathFilter last;
  // Both lists go into one filter, so that the rules kept per volume hold includes and excludes
  // together, as the current selections do.
  if (root) {
    LoadRules(root, "Includes", false, last, confinement);
    LoadRules(root, "Excludes", true, last, confinement);
  }
  // Kept per volume, because BackupVolumeChanges compares the rules of one volume at a time and
  // refuses a volume that has no entry here.
  m_lastSelections = last.GetVolumeSelectionsCopy();

  TQ::YPathFilter dirty;
  LoadDirtyPaths(root, dirty, confinement);
  m_lastDirtyPaths = dirty.GetVolumeSelectionsCopy();

  if (root)
    m_lastJournalInfo.LoadFromXmlNode(root);
  else
    Line(USN, "Unable to load info about last backup: No root element in XML Document");

  // A copy, since the dirty-path pass adds exclusions to it. The context's own filter keeps the
  // plain rules, and GetUserSelection needs exactly those.
  m_pathFilter = context->m_pathFilter;
  // Taken before any dirty path is added, so the comparison with the last backup sees only real
  // rules.
  m_currentSelections = m_pathFilter.GetVolumeSelectionsCopy();
  m_initialized = true;
}

void YUsnJournalManager::BackupChanges(Descriptors& descriptors) {
  if (!m_objectContext)
    Refuse(USN, __LINE__, "YUsnJournalManager::BackupChanges", "Journal manager not initialized");
  for (const auto& entry : GetSelections()) {
    const TQ::YVolume& volume = entry.first;
    // FAT file systems have no change journal, so the attempt is skipped and the rules go straight
    // to the second pass.
    if (!IsFatVolume(volume)) {
      try {
        BackupVolumeChanges(volume);
        // Reached only if the whole journal pass succeeded, so a volume in this list needs no
        // second pass.
        m_journaledVolumes.push_back(volume);
        continue;
      } catch (const TQ::YError& error) {
        // The error ends here and concerns this volume alone; the loop goes on with the next one.
        Line(CRITICAL,
             TQ::YString("Exception occurred while backing up volume changes: ") + error.what());
        Line(CRITICAL, "Now using second pass to back up all descriptors.");
      }
    }
    // The second pass gets the complete include rules, even if the journal pass had already
    // handled part of the volume. Exclusions aren't handed over as descriptors.
    for (const TQ::YFileSelection& rule : entry.second)
      if (!rule.IsExclude()) descriptors.push_back(rule.GetDescriptor());
  }
}

void YUsnJournalManager::BackupVolumeChanges(const TQ::YVolume& volume) {
  const char* function = "YUsnJournalManager::BackupVolumeChanges";
  VolumeTrace(USN, volume, ": Beginning third pass.");
  YVamOfsJournaledVolumeInfo info = GetJournaledVolumeInfo(volume);
  // Stored before the first refusal below, so SaveXml writes this volume's journal position even
  // when the volume falls back to the second pass.
  m_journalInfo.m_volumes.push_back(info);

  const TQ::YString mount = volume.GetPrimaryMountPath();
  // The disabled volume is compared without a trailing separator, so "C:\" as the mount matches
  // "C:".
  if (m_thirdPassDisabled || TQ::YUtil::RemovePathSep(mount, "\\") == m_disabledVolume)
    Refuse(USN, __LINE__, function, "USN journal backups have been disabled for volume: " + mount);
  const auto current = GetSelections().find(volume);
  if (current == GetSelections().end())
    Refuse(USN, __LINE__, function, "Volume not selected: " + mount);
  const auto last = m_lastSelections.find(volume);
  if (last == m_lastSelections.end())
    Refuse(USN, __LINE__, function, "No selections saved for this volume: " + mount);

  // This comparison depends on order. The same rules in another order go to the branch below,
  // where sorting leaves both differences empty and the pass goes on.
  if (current->second == last->second) {
    VolumeTrace(USN, volume, ": Saved selections match those used for last backup.");
  } else {
    // Sorted copies, because set_difference needs sorted ranges and the kept lists must not be
    // reordered.
    std::list<TQ::YFileSelection> now = current->second, before = last->second;
    now.sort();
    before.sort();
    std::list<TQ::YFileSelection> added, removed;
    // Before {A, B} and now {A, C} give added {C} and, from the second call, removed {B}.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                        std::back_inserter(removed));
    TraceRules("Removed selections:", removed);
    // Any removed rule ends the journal pass. After a dropped exclusion, files that never changed
    // would have to be backed up, and the journal has no record of them. The first removed rule
    // decides only which message is used.
    if (!removed.empty()) {
      if (removed.front().IsExclude())
        Refuse(USN, __LINE__, function,
               "An exclusion was removed.  Falling back to second pass for volume: " + mount);
      Refuse(USN, __LINE__, function,
             "Selections do not match those used for last backup: " + mount);
    }
    TraceRules("Added selections:", added);
    // An added include refuses the volume for the same reason: its files may be old and absent
    // from the journal range. An added exclusion only narrows the backup, so it is applied and the
    // pass goes on.
    for (const TQ::YFileSelection& rule : added) {
      if (!rule.IsExclude())
        Refuse(USN, __LINE__, function,
               "Selections do not match those used for last backup: " + mount);
      YVamDatabaseProcedures::ApplyExclusion(m_objectContext, rule);
    }
  }

  VolumeTrace(USN, volume, ": Iterating USN journal records for volume: " + mount);
  // The handle is opened on the snapshot of the volume, so that paths found for records agree with
  // the state being backed up.
  TQ::YWinUtil::YWinHandle snapshot = TQ::YUsnJournal::OpenVolumeForJournaling(
      TQ::YVolume(GetSnapPath(volume.GetGuidPath())), false);
  // The range ends at the position read at the start of this method. Changes recorded after it are
  // left for the next backup, and both steps below work on the same range.
  const TQ::YUsnJournal::UsnQuery query = {info.m_usnJournalId, GetNextUsnToBackup(volume, info),
                                           info.m_nextUsn};
  // The order matters: the first step opens the journal cache and adds the dirty paths to the
  // filter, and the second relies on both to leave out what is already handled.
  for (auto step : {&YUsnJournalManager::ProcessDirtyPaths, &YUsnJournalManager::ProcessChanges}) {
    // Ticks are milliseconds, so a difference of 2500 is traced as 2.500000 seconds.
    const uint32_t begin = platform::TickCount();
    (this->*step)(volume, snapshot, query);
    VolumeTrace(USN, volume,
                ": Elapsed seconds: " +
                    TQ::YString(std::to_string((platform::TickCount() - begin) * 0.001).c_str()));
  }
  VolumeTrace(USN, volume, ": Finished third pass.");
}

TQ::YString YUsnJournalManager::GetSnapPath(const TQ::YString& path) const {
  // The cast gives null when the context's job is of another type, so that case and a missing
  // context end in the same error.
  auto* job = m_objectContext ? dynamic_cast<YJobContext*>(m_objectContext->m_jobContext) : nullptr;
  if (!job)
    TQ::YRaiseInfo(CRITICAL, 64, TQ::YERROR_KIND_STATUS, __LINE__, kFile,
                   "YUsnJournalManager::GetSnapPath", "No snapshot set for the job");
  return job->VssMgr().GetSnapPath(path);
}

namespace {

// A volume-relative path's filter components: the volume's GUID path
// first; none for the volume root.
TQ::YPathFilter::Components FilterComponents(const TQ::YVolume& volume, const TQ::YString& path) {
  // "\docs\a.txt" becomes the volume's GUID path, "docs" and "a.txt". The volume root has no
  // components and stays empty, because the GUID path is added only to a path that has some.
  TQ::YPathFilter::Components parts = TQ::YUtil::SplitRelativePath(path);
  if (!parts.empty()) parts.push_front(TQ::YUtil::RemovePathSep(volume.GetGuidPath(), "\\"));
  return parts;
}

}  // namespace

std::shared_ptr<TQ::YFileDescriptor> YUsnJournalManager::GetPathSelection(
    const TQ::YVolume& volume, const TQ::YString& path, bool* userExcluded) const {
  const TQ::YPathFilter::Components parts = FilterComponents(volume, path);
  // The volume root gets null without a lookup, and userExcluded then keeps the value the caller
  // gave it, so callers set it beforehand.
  return parts.empty() ? nullptr : m_pathFilter.GetPathSelection(parts, userExcluded);
}

std::shared_ptr<TQ::YFileDescriptor> YUsnJournalManager::GetUserSelection(
    const TQ::YVolume& volume, const TQ::YString& path) const {
  const TQ::YPathFilter::Components parts = FilterComponents(volume, path);
  // Asks the context's filter, which holds no dirty paths. In the manager's filter a directory
  // below a dirty one would look deselected, and CollectDirtyPath couldn't tell it from one that
  // the rules exclude.
  return parts.empty() || !m_objectContext
             ? nullptr
             : m_objectContext->m_pathFilter.GetPathSelection(parts, nullptr);
}

std::shared_ptr<TQ::YFileDescriptor> YUsnJournalManager::GetPathDeSelectionThirdPass(
    const TQ::YVolume& volume, const TQ::YString& path) const {
  const TQ::YPathFilter::Components parts = FilterComponents(volume, path);
  // Asks for an exclusion rather than a selection, so null here means only that none was found,
  // not that the path is selected.
  return parts.empty() ? nullptr : m_pathFilter.GetPathDeSelectionThirdPass(parts);
}

// The Windows object's backup side: snapshot paths, the folders not to
// enter, the choice of the backup pass and the file index's removal report.
#include "ods++/server/vam/object/win/y_object.h"

#include <tinyxml.h>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/filter_trace.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_win_handle.h"
#include "sup/file/file_record.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kReparseAttribute = 0x400;
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kOpenReparsePoint = 0x200000;
constexpr uint32_t kVerifyQueueWaitMs = 15000;
constexpr uint32_t kVerifySecondPassWaitMs = 60000;

bool IsLinkTag(uint32_t tag) {
  return tag == TQ::YFileUtil::IO_REPARSE_TAG_MOUNT_POINT ||
         tag == TQ::YFileUtil::IO_REPARSE_TAG_SYMLINK;
}

bool EndsWithSeparator(const TQ::YString& path) { return !path.empty() && path.back() == '\\'; }

}  // namespace

YObject::YObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
    : YObjectBase(parent, info) {}

YObject::YObject(const YObject& other) : YObjectBase(other) {}

YObject::~YObject() {}

YVssManager* YObject::JobVssManager(const Context& context) {
  auto* job = context ? dynamic_cast<YJobContext*>(context->m_jobContext) : nullptr;
  return job ? &job->VssMgr() : nullptr;
}

TQ::YString YObject::GetSnapPath(const Context& context, const Descriptor& descriptor) {
  YVssManager* vss = JobVssManager(context);
  return vss ? vss->GetSnapPath(descriptor) : YObjectBase::GetSnapPath(context, descriptor);
}

TQ::YString YObject::GetSnapPath(const Context& context, const TQ::YString& path) {
  YVssManager* vss = JobVssManager(context);
  return vss ? vss->GetSnapPath(path) : YObjectBase::GetSnapPath(context, path);
}

TQ::YString YObject::GetOriginalPath(const Context& context, const Descriptor& descriptor,
                                     const TQ::YString& path) {
  YVssManager* vss = JobVssManager(context);
  return vss ? vss->GetOriginalPath(descriptor, path)
             : YObjectBase::GetOriginalPath(context, descriptor, path);
}

bool YObject::ShouldFolderBeEnumerated(const TQ::YString& path) {
  if (IsLinkTag(TQ::YFileUtil::GetReparseType(path))) return false;
  return YObjectBase::ShouldFolderBeEnumerated(path);
}

bool YObject::ShouldFolderBeEnumerated(const Context& context, const Descriptor& descriptor,
                                       const TQ::YString& path, const _tagSYSFIND& entry) {
  if ((entry.attributes & kDirectoryAttribute) && (entry.attributes & kReparseAttribute)) {
    TQ::YWinUtil::YWinHandle folder(TQ::YFileUtil::OpenForStat(path, kOpenReparsePoint));
    if (IsLinkTag(TQ::YFileUtil::GetReparseType(static_cast<HANDLE>(folder)))) return false;
  }
  return YObjectBase::ShouldFolderBeEnumerated(context, descriptor, path, entry);
}

YObjectBase::Context YObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YObjectContext>(GetObjectPtr(job), job);
}

void YObject::BackupFileDescriptor(const Context& context, const Descriptor& descriptor,
                                   uint64_t first, uint64_t second) {
  if (YVssManager* vss = JobVssManager(context)) vss->CheckSnapshotPresent(descriptor->GetVolume());
  YObjectBase::BackupFileDescriptor(context, descriptor, first, second);
}

void YObject::PopulateObjectXml(const Context& context) {
  context->m_usnJournalManager.SaveXml();
  YObjectBase::PopulateObjectXml(context);
}

void YObject::LogDump(uint32_t level, const Context& context) {
  YObjectBase::LogDump(level, context);
}

void YObject::BackupFiles(const Context& context) {
  TQ::YWinUtil::AdjustPrivileges();
  bool disable = context->QueryObjectOption("DisableThirdPass") != nullptr ||
                 TQ::YProfile().GetYesNo("debug", "disableThirdPass", false);
  const TiXmlElement* root = context->m_objectXml.RootElement();
  if (root && root->FirstChildElement("DisableThirdPassDueToFileError")) {
    disable = true;
    Trace(CRITICAL,
          "Third pass disabled due to a file error on the last backup.  It will be reenabled on "
          "a successful backup");
  }
  {
    TQ::YProfile profile;
    if (profile.GetYesNo("debug", "ForceApplyExclusions", false)) {
      YVamDatabaseProcedures::ForceApplyExclusions(context.get());
      // Written back when the profile closes: the request works once.
      profile.DeleteKey("debug", "ForceApplyExclusions");
    }
  }
  YVamDatabaseProcedures::IterateVolumes(context.get(), [&](const TQ::YString& volumeRoot) {
    try {
      GetSnapPath(context, volumeRoot);
    } catch (...) {
      Trace(CRITICAL, "Removing volume '" + volumeRoot + "' as it no longer exists");
      context->m_jobContext->m_warningQueue.AddVolumeMissingWarning(volumeRoot);
    }
    return false;
  });

  if (!(GetObjectFlags() & OBJINFO_CHANGE_JOURNAL)) {
    YObjectBase::BackupFiles(context);
    return;
  }
  YUsnJournalManager& journal = context->m_usnJournalManager;
  try {
    try {
      journal.Initialize(context.get());
      journal.DisableThirdPass(disable);
      journal.DisableThirdPass(TQ::YUtil::RemovePathSep(
          TQ::YProfile().GetString("debug", "disableThirdPassVolume", ""), "\\"));
    } catch (const TQ::YError& error) {
      Trace(CRITICAL, "Failed to initialize USN journal manager: " + error.GetSummary());
      throw;
    }
    Trace(USN, "Starting 3rd pass.");
    Descriptors fallback;
    journal.BackupChanges(fallback);
    if (fallback.empty()) {
      Trace(USN, "Top level done with 3rd pass.");
    } else {
      Trace(USN,
            "Top level done with 3rd pass, but falling back to 2nd pass on the following "
            "descriptors:");
      for (const Descriptor& descriptor : fallback) Trace(USN, "    " + descriptor->GetPath());
    }
    BackupFileDescriptors(context, fallback);
    if (!disable && TQ::YProfile().GetYesNo("debug", "verifyThirdPass", false)) {
      SvcDelay(kVerifyQueueWaitMs);
      Trace(CRITICAL, "Detected 3rd pass verify, waiting for queue to empty");
      context->m_piecesManager.Cast<YPiecesBackupManager>()->Flush();
      const TQ::YString forcing("Forcing 2nd pass after 3rd pass, checking if we missed anything");
      Trace(CRITICAL, forcing + ", waiting 60s");
      SvcDelay(kVerifySecondPassWaitMs);
      YVamDatabaseProcedures::SyncDatabase(context.get());
      context->m_jobContext->m_warningQueue.AddSecondPassWarning(forcing);
      YObjectBase::BackupFiles(context);
    }
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to backup journaled changes: " + error.GetSummary());
    YObjectBase::BackupFiles(context);
  }
}

bool YObject::ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                                RemoveReason reason) {
  if ((m_objectInfo->m_objectFlags & OBJINFO_CHANGE_JOURNAL) &&
      context->m_usnJournalManager.IsRecordInJournaledVolume(record.path))
    return false;
  Descriptor rule;
  try {
    rule = context->m_pathFilter.GetPathSelection(record.path);
  } catch (const TQ::YError&) {
    // A path on no known volume is selected by no rule.
  }
  if (!rule) return YObjectBase::ReportRemovedFile(context, record, FileNotSelected);

  TQ::YString snap;
  try {
    snap = TQ::YUtil::RemovePathSep(GetSnapPath(context, record.path), "\\");
  } catch (const TQ::YError&) {
    Trace(VAM_OBJECT,
          "The database path has no recognizable or existing volume prefix, and is being "
          "removed: " +
              record.path);
    return YObjectBase::ReportRemovedFile(context, record, FileMissing);
  }
  if (!TQ::YFileUtil::DoesFileExist(snap) && !TQ::YFileUtil::DoesFileExist(snap + "\\")) {
    Trace(VAM_OBJECT, "Report non-existent removed file without further checks: " + record.path);
    return YObjectBase::ReportRemovedFile(context, record, FileMissing);
  }

  YVssManager* vss = JobVssManager(context);
  if (m_objectInfo->m_perObjectSnapshot == 1 && context)
    if (auto* writer = dynamic_cast<YVssObject*>(this)) vss = &writer->VssMgr(context);
  if (vss && vss->MapSnapPathToVolumeObject(snap) != rule->GetVolume()) {
    Msg(VAM_OBJECT,
        "VAM_OBJECT YObject::ReportRemovedFile: detected volume move of file - removing: %s",
        record.ToString().c_str());
    return YObjectBase::ReportRemovedFile(context, record, FileMissing);
  }

  if (!ShouldFileBeProcessed(context, rule, snap))
    return YObjectBase::ReportRemovedFile(context, record, FileNotSelected);

  switch (TQ::YFileUtil::DoesPathExistCaseSensitive(snap)) {
    case TQ::YFileUtil::PathNotFound:
      return YObjectBase::ReportRemovedFile(context, record, FileMissing);
    case TQ::YFileUtil::PathIsDirectory:
      // A file record where a folder now stands.
      return !EndsWithSeparator(record.path);
    case TQ::YFileUtil::PathIsFile:
      return EndsWithSeparator(record.path);
  }
  return false;
}

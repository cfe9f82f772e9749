/*
 * Backs up the files of the bound components through a snapshot set of the object's own. Under a
 * task, BackupOpen checks the services, pins the shared volumes, merges mount points and fills the
 * set before it hands over to the base open; BackupClose drops the pins after the base close.
 * Without a task none of that happens, and AddComponentIncludes filters the file list by path
 * instead. The registration file excludes depend on exactly one component being bound when
 * BackupInitialize runs.
 */
#include "ods++/server/vam/hyperv/y_hyperv_object.h"

#include <strings.h>

#include "ods++/server/vam/core/win/y_cluster_manager.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/os_version.h"
#include "sup/trace/trace.h"

namespace {

const char kClusterStorage[] = "C:\\ClusterStorage";
const char kHyperVFolder[] = "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\";
const char kRegistrationFolder[] =
    "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\Virtual Machines\\";
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kServer2008 = 0x600;
constexpr uint32_t kServer2008R2 = 0x601;
constexpr uint32_t kServer2012 = 0x602;

bool OnClusterStorage(const TQ::YString& path) {
  // Leaves out the terminating zero, so 17 characters are compared, ignoring case.
  // "c:\clusterstorage\Volume1\a.vhd" matches, while the shorter "C:\Cluster" already fails the
  // size test.
  const size_t length = sizeof kClusterStorage - 1;
  return path.size() >= length && strncasecmp(path.c_str(), kClusterStorage, length) == 0;
}

// Null when there is no context or when its job is of another type, so callers test the result
// before they reach for the cluster manager.
YJobContext* WindowsJob(const YObjectBase::Context& context) {
  return context ? dynamic_cast<YJobContext*>(context->m_jobContext) : nullptr;
}

bool HasTask(const YObjectBase::Context& context) {
  return context && context->m_jobContext && context->m_jobContext->IsTaskPresent();
}

}  // namespace

YHyperVObject::YHyperVObject(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YHyperVObject::~YHyperVObject() {}

YVssManager& YHyperVObject::VssMgr(const Context& context) { return PerObjectVssMgr(context); }

// Backup.

void YHyperVObject::BackupInitialize(const Context& context) {
  AddFileToExclude(context, kClusterStorage, "*", false);
  AddRegistrationFileExcludes(context);
  YVssObject::BackupInitialize(context);
}

void YHyperVObject::AddRegistrationFileExcludes(const Context& context) {
  const Components& bound = GetBoundComponents();
  if (bound.size() != 1) {
    // Which registration file is this machine's is unknown: none of them.
    AddFileToExclude(context, kHyperVFolder, "Virtual Machines", true);
    return;
  }
  const TQ::YString fileName = bound.front()->m_name + ".xml";
  const TQ::YString folder = kRegistrationFolder;
  const uint32_t attributes = TQ::YFileUtil::GetFileAttributesNoException(folder + fileName);
  // The invalid value has every bit set, the reparse bit included, so it must be ruled out first
  // or a failed query would pass for a link. Attributes 0x20 return here and the file stays in the
  // backup; 0x420 goes on to the exclude.
  if (attributes == kInvalidAttributes || (attributes & kReparsePoint) == 0) return;
  Trace(VAM_VSS, "Hyper-V registration file " + fileName + " is a symbolic link. Not backing up.");
  Trace(VAM_VSS, "Adding virtual machine registration file filter '" + folder + fileName + "'");
  AddFileToExclude(context, folder, fileName, false);
}

void YHyperVObject::AddComponentIncludes(const Context& context,
                                         const std::shared_ptr<YComponent>& component) {
  if (HasTask(context)) return YVssObject::AddComponentIncludes(context, component);
  for (const auto& descriptor : component->m_fileDescriptors)
    if (!OnClusterStorage(descriptor->GetPath())) context->m_filesToBackup.push_back(descriptor);
}

void YHyperVObject::OpenComponents(const Context& context, bool pinSharedVolumes) {
  const uint32_t version = SvcGetOSVersion();
  const std::shared_ptr<YWriter> writer = GetWriter(context);
  YJobContext* job = WindowsJob(context);
  // The writer lists components of other objects too; only those bound to this one are warned
  // about, traced and pinned.
  for (const auto& component : writer->m_components) {
    if (!IsBoundComponent(component)) continue;
    const TQ::YString& caption = component->m_caption;
    const auto parts = caption.Split(" - ");
    // With the caption "Backup Using Saved State - web01" the warning is queued for "web01".
    if (!parts.first.empty() && parts.first.find("Backup Using Saved State") != std::string::npos)
      context->m_jobContext->m_warningQueue.AddSavedStateWarning(parts.second);
    // The caption counts as host metadata only on the matching system version. "Initial Store" on
    // 0x602 is traced as a virtual machine.
    if ((version == kServer2008 || version == kServer2008R2) && caption == "Initial Store")
      Trace(CRITICAL, "Backup open for Hyper-V Hypervisor Metadata (Initial Store)");
    else if (version == kServer2012 && caption == "Host Component")
      Trace(CRITICAL, "Backup open for Hyper-V Hypervisor Metadata (Host Component)");
    else
      Trace(CRITICAL, "Backup open for Hyper-V virtual machine '" + caption + "'");
    if (pinSharedVolumes && job)
      for (const auto& descriptor : component->m_fileDescriptors)
        job->GetClusterManager().PinCSV(descriptor);
  }
}

TQ::YGuid YHyperVObject::BackupOpen(const Context& context, const TQ::YGuid& id,
                                    const TQ::YString& first, const TQ::YString& second) {
  if (HasTask(context)) {
    bool pinSharedVolumes = true;
    YJobContext* job = WindowsJob(context);
    if (job) job->GetClusterManager().ResetStartTime();
    // Pinning is dropped only when both hold: version 0x600 and no cluster library loaded. The
    // components are still opened and the snapshot set is still filled.
    if (SvcGetOSVersion() == kServer2008 && !SvcGetGlobal()->GetClusterApi().LibraryLoaded()) {
      Trace(CRITICAL, "Backups of Hyper-V do not have CSV support on Windows Server 2008 (6.0).");
      Trace(CRITICAL, "CSV is only supported on Windows Server 2008 R2 and later (6.1).");
      pinSharedVolumes = false;
    }
    if (job) job->VssMgr().CheckVssServiceList("vss,vmms,swprv");
    OpenComponents(context, pinSharedVolumes);
    // Pinning may have mounted the shared volumes anew.
    MergeMountPoints(context);
    // Has to follow the merge, so that the volumes are worked out from the current mount points,
    // and precede the base open, which goes on to the snapshot.
    OwnVssMgr(context).AddVolumesToSnapSet(context->m_filesToBackup);
  }
  Trace(VAM_VSS, "BackupOpen - CSV (if any) are pinned, now creating snapshot for '" +
                     GetLogDisplayName() + "'");
  return YVssObject::BackupOpen(context, id, first, second);
}

void YHyperVObject::BackupClose(const Context& context) {
  YVssObject::BackupClose(context);
  // The pins outlast the base close, so the shared volumes stay held while it finishes.
  if (YJobContext* job = WindowsJob(context)) job->GetClusterManager().UnpinAllCSV();
}

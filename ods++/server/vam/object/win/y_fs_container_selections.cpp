// The file-system container at backup: the job's file-system selection
// points become descriptors, or every fixed volume when only the container
// itself is selected.
#include <cstring>
#include <vector>

#include "dtb++/client/y_ent_selection_point_enum.h"
#include "dtb++/client/y_ent_view.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_fs_container.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/util/util_node.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kFixedDrive = 3;
// The same bit, 32, that the scans set on the folders and volumes they list.
constexpr uint32_t kFolderFlag = 0x20;

// The job's view can hold points of other objects; only these three classes, 1537 to 1539, are
// turned into descriptors.
bool IsFileSystemClass(uint32_t classId) {
  return classId == YFsContainer::FILE_SYSTEM_CLASS || classId == YFsContainer::FOLDER_CLASS ||
         classId == YFsContainer::FILE_CLASS;
}

}  // namespace

// Sorts the points into selections and de-selections in one pass, keeping the order in which they
// are enumerated.
std::pair<YObjectBase::Descriptors, YObjectBase::Descriptors>
YFsContainerBase::GetFileSystemSelections(const Context& context) {
  std::pair<Descriptors, Descriptors> lists;
  YJobContextBase* job = context->m_jobContext;
  if (!job || !job->IsTaskPresent()) return lists;
  const DTB::YEntView view = job->GetJobView();
  DTB::YEntSelectionPointEnum points(view, TQ::YUtil::GetCurrentHostObjectId(false));
  while (points.Enum()) {
    if (!IsFileSystemClass(points.GetClassId())) continue;
    const TQ::YString path = points.GetPath().GetOsFilesystemPath();
    const bool selected = points.IsSelected();
    const bool report = !selected;
    // A point with the folder bit covers everything below it: "D:\Data" becomes that path with "*"
    // and recursion. Without the bit, the descriptor names the single file.
    const Descriptor descriptor =
        (points.GetFlags() & kFolderFlag)
            ? std::make_shared<TQ::YFileDescriptor>(path, "*", true, report)
            : std::make_shared<TQ::YFileDescriptor>(path, report);
    if (selected) {
      Trace(CRITICAL, "Adding selection " + path + " to file system");
      lists.first.push_back(descriptor);
    } else {
      Trace(CRITICAL, "Adding deselection " + path + " to file system");
      lists.second.push_back(descriptor);
    }
  }
  return lists;
}

void YFsContainer::BackupInitialize(const Context& context) {
  YJobContextBase* job = context->m_jobContext;
  if (!job || !job->IsTaskPresent()) {
    YFsContainerBase::BackupInitialize(context);
    return;
  }
  std::pair<Descriptors, Descriptors> lists = GetFileSystemSelections(context);
  // Assigned and not appended, so whatever the two lists held before is dropped.
  context->m_filesToBackup = lists.first;
  context->m_filesToExclude = lists.second;
  // A file-system point of its own cancels the container's selection.
  if (lists.first.empty()) {
    const DTB::YEntView view = job->GetJobView();
    // De-selections alone do not prevent this step. With the container selected and only "D:\Temp"
    // de-selected, the first list is empty, so the fixed volumes are added while "D:\Temp" stays
    // in the exclude list.
    if (VamManager->IsPathSelected(static_cast<uint64_t>(view), GetPath(view)) != 0) {
      std::vector<TQ::YVolume> volumes;
      TQ::YVolUtil::BuildVolumeList(volumes, kFixedDrive);
      for (const TQ::YVolume& volume : volumes) {
        // The same test as in the volume scan, so the backup takes the volumes that the scan
        // offers.
        if (std::strcmp(volume.GetFsType().c_str(), "CSVFS") == 0) continue;
        const TQ::YString label = volume.GetLabel();
        Trace(CRITICAL, "Adding drive " + (label.empty() ? TQ::YString("NO LABEL") : label) + " " +
                            volume.GetGuidPath() + " to selection");
        AddFileToBackup(context, volume.GetPrimaryMountPath(), "*", true);
      }
    }
  }
  // Comes last because it runs the pre-execute script. The volume list is complete by then, so a
  // volume that the script mounts is not added to it.
  YFsContainerBase::BackupInitialize(context);
}

/*
 * Builds a backup or restore job on a catalog session, selects the paths, applies the selections
 * and prints the points read back from the job's open view. PeerJob updates step before each
 * stage, so that its one catch can tell the caller which stage threw.
 */
#include "peer/peer_job.h"

#include <cstdio>
#include <memory>

#include "dtb++/client/y_ent_backup_job.h"
#include "dtb++/client/y_ent_restore_job.h"
#include "dtb++/client/y_ent_selection_point_enum.h"
#include "sup++/core/y_error.h"
#include "sup++/util/util_guid.h"

namespace {

void PrintPoints(DTB::YEntJob& job) {
  DTB::YEntSelectionPointEnum points(job.GetOpenJobView());
  while (points.Enum())
    printf("%u %08x %s %s\n", points.GetClassId(), points.GetFlags(),
           points.IsSelected() ? "selected" : "deselected", TQ::YString(points.GetPath()).c_str());
}

}  // namespace

uint32_t PeerJob(const PeerCatalog& catalog, const std::string& kind,
                 const std::vector<std::string>& paths, std::string* what) {
  std::string step = "building the " + kind + " job on";
  try {
    const DTB::YEntContext context(catalog.context);
    std::unique_ptr<DTB::YEntJob> job;
    if (kind == "backup") {
      job = std::make_unique<DTB::YEntBackupJob>(context);
    } else {
      // Any kind other than "backup" lands here, which is what makes the cast to YEntRestoreJob in
      // the loop below valid.
      auto restore = std::make_unique<DTB::YEntRestoreJob>(context);
      restore->CreateTemporary();
      job = std::move(restore);
    }
    for (const std::string& path : paths) {
      step = "selecting " + path + " on";
      if (kind == "backup")
        job->SelectObject(TQ::YString(path.c_str()));
      else
        static_cast<DTB::YEntRestoreJob&>(*job).SelectObject(
            DTB::YEntPath(TQ::YString(path.c_str())));
    }
    step = "writing the selections on";
    // Must come before PrintPoints, which lists the open view the selections are written to.
    job->ApplySelections();
    printf("ktspeer: %s job object id %s\n", kind.c_str(),
           TQ::YUtil::GuidToString(job->GetJobObjectId()).c_str());
    step = "reading the selection points on";
    PrintPoints(*job);
    return 0;
  } catch (const TQ::YError& error) {
    *what = step;
    // An error carrying code 0 becomes 3, because 0 would read as success.
    return error.GetCcode() ? error.GetCcode() : 3;
  }
}

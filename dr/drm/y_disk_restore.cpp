// Rebuilding a source disk's layout on its destination disk, once per
// restore: a basic disk whole (clean, style, every partition, signature),
// a dynamic disk only its signature (its pack lays it out).
#include <vector>

#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {
namespace DR {

namespace {

const char kPrefix[] = "YDiskInfoManager:";

YString PartitionText(const YDisk::_tagPART_INFO& partition) {
  return "index: " + YUtil::NumberToString(partition.index) +
         " offset: " + YUtil::NumberToString(partition.offset) +
         " length: " + YUtil::NumberToString(partition.length);
}

// True, after its trace line, when the disk needs no more work.
bool AlreadyRestored(const YServerInfoRecoveryContext& context, const YDisk& source) {
  if (!context.HasSourceDiskBeenRestored(source)) return false;
  ClassTrace(DR_TRACE, kPrefix,
             "Disk " + source.GetMessageLogString() + " already restored, skipping");
  return true;
}

void MarkRestored(YServerInfoRecoveryContext& context, const YDisk& source) {
  ClassTrace(DR_TRACE, kPrefix, "Disk " + source.GetMessageLogString() + " successfully restored");
  context.MarkSourceDiskAsRestored(source);
}

}  // namespace

void YDiskInfoManager::RestoreBasicDisk(YServerInfoRecoveryContext& context,
                                        const YDisk& source) const {
  if (AlreadyRestored(context, source)) return;
  // An unmapped source fails here, before any destination is touched.
  const YDisk destination = context.FindBestCandidateDestinationDisk(source);
  const YVdsApi& vds = SvcGetGlobal()->GetVdsApi();
  vds.CleanDisk(destination);
  vds.InitializeBasicDisk(destination);
  vds.SetDiskStyle(destination, source.GetPartitionStyle());
  std::vector<YDisk::_tagPART_INFO> partitions;
  source.GetPartitions(partitions);
  const YString destinationText = destination.GetMessageLogString();
  for (const YDisk::_tagPART_INFO& partition : partitions) {
    ClassTrace(DR_TRACE, kPrefix,
               "Creating partition " + PartitionText(partition) + " on disk " + destinationText);
    try {
      vds.CreatePartition(destination, partition);
    } catch (const YError& error) {
      ClassTrace(CRITICAL, kPrefix,
                 "Failed to restore partition " + PartitionText(partition) + " to disk " +
                     destinationText + " ",
                 error);
      throw;
    }
  }
  vds.SetDiskSignature(destination, source);
  MarkRestored(context, source);
}

void YDiskInfoManager::RestoreDynamicDisk(YServerInfoRecoveryContext& context,
                                          const YDisk& source) const {
  if (AlreadyRestored(context, source)) return;
  const YDisk destination = context.FindBestCandidateDestinationDisk(source);
  SvcGetGlobal()->GetVdsApi().SetDiskSignature(destination, source);
  MarkRestored(context, source);
}

}  // namespace DR
}  // namespace TQ

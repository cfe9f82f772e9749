/*
 * Keeps the cluster volumes behind a job's files pinned for backup, as a set. PinCSV maps a file
 * descriptor to its volume and enters new volumes in m_volumes, then PollCSV works through that
 * map until each entry has a pinned name. A pass that stops at a busy volume releases the whole
 * set, sleeps in short steps that watch for cancellation, and starts over. One clock, begun at
 * construction or by ResetStartTime, bounds all the polling, and TimeOut turns its end into an
 * error.
 */
#include "ods++/server/vam/core/win/y_cluster_manager.h"

#include <algorithm>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/vss/vss_file_descriptor.h"
#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/system_info.h"
#include "sup/thread/thread.h"

namespace {

const char kSource[] = "ods++/server/vam/core/win/y_cluster_manager.cpp";
const char kPrefix[] = "YClusterManager ";
// Buffer length in char16_t units, not bytes.
constexpr uint32_t kPathUnits = 260;
constexpr uint32_t kTransient = 4350;
constexpr uint32_t kHeldByAnother = 5949;
constexpr uint32_t kMaintenance = 5048;
constexpr uint32_t kTimeOut = 3016;

void Trace(uint32_t level, const TQ::YString& text) { TQ::ClassTrace(level, kPrefix, text); }

TQ::YClusterApi& Cluster() { return SvcGetGlobal()->GetClusterApi(); }

}  // namespace

// All times are in milliseconds: sleep steps of at most 30 seconds, a retry every 5 minutes and a
// limit of 10500 seconds, which leaves room for about 35 retry intervals.
YClusterManager::YClusterManager(YJobContext& jobContext)
    : m_jobContext(jobContext),
      m_startTime(SvcGetTimeInMilliseconds()),
      m_sleepStepCap(30000),
      m_timeLimit(10500000),
      m_retryInterval(300000) {}

YClusterManager::~YClusterManager() {
  try {
    UnpinAllCSV();
  } catch (const TQ::YError&) {
    // Traced where it was raised; a destructor cannot pass it on.
  }
}

void YClusterManager::ResetStartTime() { m_startTime = SvcGetTimeInMilliseconds(); }

// Unsigned subtraction carries over a tick wrap: a start of 0xFFFFFF00 and a current tick of 0x100
// give 512.
uint32_t YClusterManager::Elapsed() const { return SvcGetTimeInMilliseconds() - m_startTime; }

void YClusterManager::PinCSV(const std::shared_ptr<YVssFileDescriptor>& descriptor) {
  if (SvcGetOSMajorVersion() != 6 || !Cluster().LibraryLoaded()) return;
  const TQ::YString& path = descriptor->GetPath();
  if (!Cluster().ClusterIsPathOnSharedVolume(path)) return;
  char16_t volumePath[kPathUnits] = {};
  // Cleared first so that an error left by an earlier call is not taken for a failure of this one.
  platform::SetLastError(0);
  if (!Cluster().ClusterGetVolumePathName(path, volumePath, kPathUnits)) {
    const uint32_t error = platform::GetLastError();
    // A failure that leaves no error goes on with what the buffer holds.
    if (error != 0)
      TQ::YRaise(CRITICAL, error, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
                 "YClusterManager::PinCSV", VamDriver());
  }
  const TQ::YString volume(volumePath);
  // Keyed by volume path, so further files on a known volume cause no new poll. The record has to
  // be in the map before PollCSV runs, because the poll walks the map and takes no argument.
  if (m_volumes.find(volume) == m_volumes.end()) {
    m_volumes[volume] = YVolumeRecord();
    PollCSV();
  }
  // Comes after the poll, which adds the mount point to the job when it pins the volume, and also
  // runs for files on a volume already known.
  descriptor->UpdateAfterVolumeChange();
  if (TQ::ClassTraceOn(VAM))
    Trace(VAM, "File descriptor " + descriptor->GetPath() + " has new mount point " +
                   descriptor->GetMountPath() + " on volume " +
                   descriptor->GetVolume().GetGuidPath());
}

void YClusterManager::PollCSV() {
  if (m_volumes.empty()) return;
  for (;;) {
    // Tested before each pass, against the manager's clock and not the start of this call, so time
    // spent in earlier polls counts too. TimeOut does not return normally; it ends in a throw.
    if (Elapsed() >= m_timeLimit) return TimeOut();
    // One pass: the first volume that cannot be pinned stops it.
    const TQ::YString* stopped = nullptr;
    for (auto& entry : m_volumes) {
      const TQ::YString& path = entry.first;
      YVolumeRecord& record = entry.second;
      // Pins from an earlier call are kept, so adding one volume normally costs one cluster call.
      if (!record.pinnedVolumeName.empty()) continue;
      char16_t volumePath[kPathUnits] = {}, volumeName[kPathUnits] = {};
      uint32_t pathLength = kPathUnits, nameLength = kPathUnits;
      const uint32_t result = Cluster().ClusterPrepareSharedVolumeForBackup(
          path, volumePath, &pathLength, volumeName, &nameLength);
      ++record.attempts;
      // Success needs a volume name as well. A zero result with an empty name matches none of the
      // error branches below and ends up as a stopped pass, to be retried.
      if (result == 0 && volumeName[0] != 0) {
        record.pinnedVolumeName = TQ::YString(volumeName);
        m_jobContext.AddMountPoint(record.pinnedVolumeName, path);
        if (TQ::ClassTraceOn(VAM_JOB))
          Trace(VAM_JOB, "Successfully pinned I/O for cluster volume path '" + path + "'.");
        continue;
      }
      // This result and the next one are only traced; control then falls through to the stop
      // below, and so to the wait. Maintenance and other nonzero results raise instead, leaving
      // volumes already pinned to a later UnpinAllCSV or the destructor.
      if (result == kTransient) {
        Trace(CRITICAL,
              "Re-trying after transient error 0x000010fe ('This file is currently not available "
              "for use on this computer.  ').");
      } else if (result == kHeldByAnother) {
        Trace(CRITICAL, "Cluster volume '" + path +
                            "' is already being backed up by another instance of a backup "
                            "provgram.  Waiting till we time out.");
      } else if (result == kMaintenance) {
        Trace(CRITICAL, "Cluster volume '" + path +
                            "' is in volume maintenance mode.  Please finish maintenance and "
                            "retry backup.");
        TQ::YRaiseInfo(
            CRITICAL, kMaintenance, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
            "YClusterManager::PollCSV",
            ("Cluster volume '" + path + "' is in maintenance mode.  Unable to backup.").c_str(),
            VamDriver());
      } else if (result != 0) {
        TQ::YRaiseInfo(CRITICAL, result, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                       "YClusterManager::PollCSV",
                       "Failed to pin cluster shared volume for snapshot", VamDriver());
      }
      // Points at the map's own key, which stays valid through the release below because that
      // changes records but erases no entry.
      stopped = &path;
      break;
    }
    if (!stopped) {
      TQ::YString paths;
      for (const auto& entry : m_volumes) paths += (paths.empty() ? "" : ", ") + entry.first;
      Trace(CRITICAL, "Successfully pinned " + TQ::YUtil::NumberToString(m_volumes.size()) +
                          " cluster volume(s) in " + TQ::YUtil::NumberToString(Elapsed() / 1000) +
                          " seconds: " + paths + ".");
      return;
    }

    Trace(CRITICAL, "Failed to pin I/O for cluster volume path '" + *stopped + "'. Waiting " +
                        TQ::YUtil::NumberToString(m_retryInterval / 1000) +
                        " seconds to try again.");
    YVolumeRecord& record = m_volumes[*stopped];
    ++record.failures;
    record.totalSleep += m_retryInterval;
    // Nothing is held during the wait, so other backups can use the volumes meanwhile. Releasing
    // before the cancellation check also means that a cancelled job leaves here with no pins.
    UnpinAllCSV();
    m_jobContext.CheckCancel();

    // Until the retry interval has passed or the time limit is reached,
    // whichever comes first; counted from here so that a wrap of the tick
    // stretches nothing.
    const uint32_t elapsed = Elapsed();
    // The test keeps the unsigned subtraction from going below zero. With 10400000 ms elapsed,
    // 100000 are left, so the wait is cut from 300000 to 100000 and the next time check ends the
    // polling.
    const uint32_t left = elapsed >= m_timeLimit ? 0 : static_cast<uint32_t>(m_timeLimit - elapsed);
    const uint32_t wait = std::min(left, m_retryInterval);
    const uint32_t waitStart = SvcGetTimeInMilliseconds();
    for (uint32_t waited = 0; waited < wait; waited = SvcGetTimeInMilliseconds() - waitStart) {
      // A full wait of 300000 ms takes about ten steps of 30000. The floor of 1000 applies to the
      // last step: with 200 ms left it still asks for a whole second.
      SvcDelay(
          std::max<uint32_t>(1000, std::min({wait - waited, m_retryInterval, m_sleepStepCap})));
      m_jobContext.CheckCancel();
    }
  }
}

void YClusterManager::TimeOut() {
  // Released before the report; the counters traced below survive because a release clears only
  // the pinned name.
  UnpinAllCSV();
  Trace(CRITICAL, "Failed to acquire " + TQ::YUtil::NumberToString(m_volumes.size()) +
                      " Hyper-V CSV volumes within user configured limit of " +
                      TQ::YUtil::NumberToString(m_timeLimit / 1000) + " seconds.");
  for (const auto& entry : m_volumes) {
    const YVolumeRecord& record = entry.second;
    Trace(CRITICAL, "  Volume " + entry.first + ": total sleep time = " +
                        TQ::YUtil::NumberToString(record.totalSleep / 1000) +
                        ", total pin attempts = " + TQ::YUtil::NumberToString(record.attempts) +
                        ", total pin failures = " + TQ::YUtil::NumberToString(record.failures));
    Trace(CRITICAL,
          " Timeouts occur when multiple servers hosting VMs on the same CSVs are scheduled at "
          "the same time.");
    Trace(CRITICAL,
          " Backups for any VM on a given CSV may occur only one a time, so please schedule them "
          "accordingly.");
  }
  TQ::YRaiseInfo(CRITICAL, kTimeOut, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YClusterManager::PollCSV", "Timeout attempting to acquire volumes", VamDriver());
}

void YClusterManager::UnpinAllCSV() {
  for (auto& entry : m_volumes) {
    YVolumeRecord& record = entry.second;
    if (record.pinnedVolumeName.empty()) continue;
    // The release goes by the volume path, the map's key, and not by the pinned name.
    const uint32_t result = Cluster().ClusterClearBackupStateForSharedVolume(entry.first);
    if (result != 0)
      TQ::YRaise(CRITICAL, result, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
                 "YClusterManager::UnpinAllCSV", VamDriver());
    // Cleared only once the release has succeeded, so a volume whose release failed still counts
    // as pinned and the next call tries it again. The entry itself stays, which lets PollCSV pin
    // the volume anew.
    record.pinnedVolumeName.clear();
    if (TQ::ClassTraceOn(VAM_JOB))
      Trace(VAM_JOB, "Unpinned I/O for cluster volume path '" + entry.first + "'.");
  }
}

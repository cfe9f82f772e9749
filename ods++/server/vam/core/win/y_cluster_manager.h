// Pinning of cluster shared volumes for one job: every volume that the
// job's files lie on is put into backup mode together with the others or
// not at all. While another backup holds one of them everything is
// released and the manager waits and retries until its time limit.
//
// Not locked: used by the one thread that opens the job's objects for
// backup. Its waits block that thread in steps of at least a second and
// check the job for cancellation after each.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "sup++/text/y_string.h"

class YJobContext;
class YVssFileDescriptor;

class YClusterManager {
 public:
  struct YVolumeRecord {
    TQ::YString pinnedVolumeName;  // empty while not pinned
    uint64_t totalSleep = 0;       // ms waited because of this volume
    uint32_t attempts = 0;         // calls that tried to pin it
    uint32_t failures = 0;         // passes that stopped at it
  };

  explicit YClusterManager(YJobContext& jobContext);
  // Releases what is still pinned; a failing release is traced, not thrown.
  ~YClusterManager();

  void ResetStartTime();
  // Makes sure the cluster volume of the descriptor's path is pinned, then
  // has the descriptor look its volume up again. Does nothing off Windows 6
  // or without the cluster library, or for a path on no shared volume.
  // Throws TQ::YError (CRITICAL, Win32) when the volume path cannot be had,
  // and what PollCSV throws.
  void PinCSV(const std::shared_ptr<YVssFileDescriptor>& descriptor);
  // Pins every volume not pinned yet. Throws TQ::YError CRITICAL: 3016 at
  // the time limit (everything released), 5048 for a volume in
  // maintenance, the cluster's result for any other failure; the
  // cancellation error of the job while waiting.
  void PollCSV();
  // Releases every pinned volume; a failing one throws TQ::YError
  // (CRITICAL, Win32) and the volumes after it stay pinned.
  void UnpinAllCSV();

  const std::map<TQ::YString, YVolumeRecord>& GetVolumes() const { return m_volumes; }

 private:
  // Milliseconds since the start time, from 32-bit ticks (a wrap of the
  // tick counts right).
  uint32_t Elapsed() const;
  void TimeOut();

  std::map<TQ::YString, YVolumeRecord> m_volumes;
  YJobContext& m_jobContext;
  uint32_t m_startTime;
  uint32_t m_sleepStepCap;
  uint64_t m_timeLimit;
  uint32_t m_retryInterval;
};

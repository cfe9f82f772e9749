// Where a volume's journal range starts (the last backup's end) and ends
// (the moment of this backup's snapshot).
#include <strings.h>

#include <string>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/util_display.h"
#include "sup++/win/class_trace.h"

namespace {

const char kFile[] = "ods++\\server\\vam\\journal\\YUsnJournalManager";
constexpr uint32_t kJournalRefused = 12011;
constexpr uint32_t kJournalBeingDeleted = 1178;
constexpr uint32_t kJournalNotActive = 1179;

// The code is fixed at 12011, which ends just this volume's third pass; the caller picks the trace
// level. Being noreturn, it lets callers end on a refusal without a return value.
[[noreturn]] void Refuse(uint32_t level, uint32_t line, const char* function,
                         const TQ::YString& info) {
  TQ::YRaiseInfo(level, kJournalRefused, TQ::YERROR_KIND_STATUS, line, kFile, function,
                 info.c_str());
}

// Two overloads keep each value's own sign: an unsigned number of 2^63 or more does not print as
// negative.
TQ::YString Number(int64_t value) { return TQ::YString(std::to_string(value).c_str()); }
TQ::YString Number(uint64_t value) { return TQ::YString(std::to_string(value).c_str()); }

// The comparison ignores case, so "ReFS" matches "REFS".
bool IsJournalFileSystem(const TQ::YString& type) {
  return strcasecmp(type.c_str(), "NTFS") == 0 || strcasecmp(type.c_str(), "REFS") == 0;
}

}  // namespace

// Looks up the volume's saved state by GUID path and lets it through only if the journal has the
// same ID and still holds everything from the saved USN on. The ID is checked before the USNs
// because USNs of two different journals cannot be compared.
int64_t YUsnJournalManager::GetNextUsnToBackup(const TQ::YVolume& volume,
                                               const YVamOfsJournaledVolumeInfo& current) const {
  const char* function = "YUsnJournalManager::GetNextUsnToBackup";
  const TQ::YString guid = volume.GetGuidPath();
  const TQ::YString mount = volume.GetPrimaryMountPath();
  const YVamOfsJournaledVolumeInfo* saved = nullptr;
  for (const YVamOfsJournaledVolumeInfo& record : m_lastJournalInfo.m_volumes)
    if (record.m_volumeGuidPath == guid) {
      saved = &record;
      break;
    }
  if (!saved) Refuse(USN, __LINE__, function, "No journal state saved for volume " + mount);
  if (saved->m_usnJournalId != current.m_usnJournalId)
    Refuse(USN, __LINE__, function,
           "Journal ID '" + Number(current.m_usnJournalId) + "' does not match saved journal ID '" +
               Number(saved->m_usnJournalId) + "' on volume: " + mount);
  // The saved next USN is the first one not yet read, so equality still means no gap. With 5000
  // saved, a journal starting at 4000 or 5000 gives 5000; one starting at 6000 has lost 5000 to
  // 5999 and is refused.
  if (current.m_firstUsn <= saved->m_nextUsn) return saved->m_nextUsn;
  // Records since the last backup are gone: a bigger journal keeps the
  // next interval whole.
  VolumeTrace(CRITICAL, volume,
              ": USN journal does not cover period from last backup; expanding its size.");
  // Expanding does not bring the lost records back, so this backup is refused all the same.
  TQ::YUsnJournal::ExpandJournalSize(volume);
  Refuse(USN, __LINE__, function,
         "Journal's first USN '" + Number(current.m_firstUsn) +
             "' is greater than the saved last USN '" + Number(saved->m_nextUsn) +
             "' on volume: " + mount);
}

YVamOfsJournaledVolumeInfo YUsnJournalManager::GetJournaledVolumeInfo(
    const TQ::YVolume& volume) const {
  const char* function = "YUsnJournalManager::GetJournaledVolumeInfo";
  const TQ::YString mount = volume.GetPrimaryMountPath();
  const TQ::YString type = volume.GetFsType();
  if (!IsJournalFileSystem(type))
    Refuse(USN, __LINE__, function,
           "File system for volume '" + mount + "' is formated as '" + type +
               "' is not NTFS or ReFS; USN journaling is not supported");

  // The snapshot's moment first: without it there is no range end, and a
  // query of a volume without a snapshot would walk the whole volume.
  auto* job = dynamic_cast<YJobContext*>(m_objectContext->m_jobContext);
  // This error has code 64, not 12011, so it does not count as a volume's refusal.
  if (!job)
    TQ::YRaiseInfo(CRITICAL, 64, TQ::YERROR_KIND_STATUS, __LINE__, kFile, function,
                   "No snapshot set for the job");
  const int64_t snapshotTime = job->VssMgr().GetVolumeSnapCreationTime(volume.GetGuidPath());

  TQ::YUsnJournal::UsnJournalData data;
  try {
    data = TQ::YUsnJournal::GetJournalData(volume);
    VolumeTrace(USN, volume, ": Journaling active");
    VolumeTrace(USN, volume, ": Journal ID: " + Number(data.UsnJournalID));
    VolumeTrace(USN, volume, ": First USN: " + Number(data.FirstUsn));
    VolumeTrace(USN, volume, ": Next USN: " + Number(data.NextUsn));
    VolumeTrace(USN, volume,
                ": Journal size: " + TQ::YUtil::ConvertToDisplaySize(data.MaximumSize));
    VolumeTrace(USN, volume,
                ": Using snapshot timestamp to determine last USN entry to process...");
  } catch (const TQ::YError& error) {
    // A refusal thrown from this handler leaves the method; the try block does not catch it again.
    switch (error.GetOriginalCcode()) {
      case kJournalBeingDeleted:
        Refuse(USN, __LINE__, function,
               "USN journal delete in progress; unable to continue: " + mount);
      case kJournalNotActive:
        // A new journal knows nothing of changes made before it existed, so the volume is refused
        // even when creation succeeds. The second query's result is dropped; it matters only if it
        // throws, which then replaces the refusal.
        TQ::YUsnJournal::CreateJournal(volume, 0);
        TQ::YUsnJournal::GetJournalData(volume);
        Refuse(CRITICAL, __LINE__, function,
               "USN journal not active; creating (Skipping journal iteration due to empty "
               "journal): " +
                   mount);
      default:
        throw;
    }
  }

  // The next USN held here is the journal's current end. It stays the range end if no record is as
  // late as the snapshot.
  YVamOfsJournaledVolumeInfo info(volume, data);

  int64_t start;
  try {
    start = GetNextUsnToBackup(volume, info);
  } catch (const TQ::YError&) {
    // A refusal here only moves the start of the search. The journal state is still gathered for
    // the next backup, by searching from the oldest record the journal has.
    start = info.m_firstUsn;
    VolumeTrace(USN, volume,
                ": (Handling Exception) Unable to get NextUsnToBackup: starting search at "
                "beginning of journal: " +
                    Number(start));
  }

  // The range ends at the first record the snapshot does not hold: the end
  // is exclusive, so every older record is read and none after it.
  int64_t lastOlder = 0;
  // The callback returns nothing and so cannot stop the walk; the flag makes it ignore the
  // remaining records. Without it, each later record would push the range end forward again.
  bool ended = false;
  const TQ::YUsnJournal::UsnQuery query = {info.m_usnJournalId, start, info.m_nextUsn};
  // The callback changes plain locals without a lock and keeps the first record that is late
  // enough, so it relies on getting records one at a time in USN order.
  TQ::YUsnJournal::IterateJournalRecords(
      volume, query, 0xFFFFFFFF,
      [&](const TQ::YUsnJournal::UsnRecord& record) {
        if (ended) return;
        // A record stamped exactly at the snapshot's time already ends the range. With a snapshot
        // at 100 and records at times 90, 100 and 110 under USNs 1000, 1080 and 1200, the end
        // becomes 1080: this backup reads 1000, and the next one starts at 1080.
        if (record.GetTimeStamp() < snapshotTime) {
          lastOlder = record.GetTimeStamp();
          return;
        }
        info.m_nextUsn = record.GetUsn();
        ended = true;
      },
      1);
  VolumeTrace(USN, volume,
              ": USN processing will stop at " + Number(info.m_nextUsn) +
                  " because usnRecord Timestamp: " + Number(lastOlder) +
                  " < snapTimestamp: " + Number(snapshotTime));
  VolumeTrace(USN, volume,
              ": USN journal range to process is : [" + Number(start) + ", " +
                  Number(info.m_nextUsn) + "].");
  return info;
}

// The full enumeration of an object's descriptors: one "Plex processor"
// per physical disk, so that disks are read side by side but each by few
// threads, and under each a small-file and a medium/large-file enumerator,
// so that large files do not hold up the many small ones.
#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/shared_walk.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/threads.h"
#include "sup++/core/y_error.h"
#include "sup++/file/enumerate_file_path.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_thread_group.h"
#include "sup++/thread/y_work_thread.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_display.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup/file/file_record.h"
#include "sup/thread/thread.h"

namespace {

const char kSource[] = "ods++/server/vam/object/y_object_enumeration.cpp";

constexpr uint64_t kLargeFileSize = 1048576;
constexpr uint64_t kNoMaximum = 18446744073709551615ull;
constexpr uint32_t kMaxPlexProcessors = 2;
constexpr uint32_t kBelowNormal = 4;

using ThreadGroup = TQ::YThreadGroup<std::shared_ptr<TQ::YThread>>;

// The disk of extent 0 of plex 0; 0 for a volume without plexes or whose
// plex has no extent (a folder drive).
uint32_t DiskNumber(const TQ::YVolume& volume) {
  if (volume.GetPlexCount() == 0) return 0;
  try {
    return volume.GetPlex(0).GetExtent(0).diskIndex;
  } catch (const TQ::YError&) {
    return 0;
  }
}

TQ::YString Seconds(uint64_t ticks) {
  return TQ::YUtil::NumberToString(static_cast<double>(ticks) / 10000000.0);
}

uint64_t EntrySize(const _tagSYSFIND& find) {
  return (static_cast<uint64_t>(find.sizeHigh) << 32) | find.sizeLow;
}

// A work item that is never detached stays with the pool until it stops.
class DetachOnExit {
 public:
  ~DetachOnExit() {
    for (const auto& processor : m_processors) {
      try {
        processor->Detach();
      } catch (const TQ::YError&) {
      }
    }
  }
  void Add(const std::shared_ptr<TQ::YWorkThread>& processor) { m_processors.push_back(processor); }

 private:
  std::vector<std::shared_ptr<TQ::YWorkThread>> m_processors;
};

}  // namespace

void YObjectBase::BackupFileDescriptors(const Context& context, const Descriptors& descriptors) {
  std::map<uint32_t, Descriptors> disks;
  std::map<TQ::YVolume, uint32_t> volumeDisks;
  for (const Descriptor& descriptor : descriptors) {
    TQ::YVolume volume = descriptor->GetVolume();
    uint32_t disk = 0;
    // A volume that was not found has no disk, and no GUID to be a key by.
    if (volume.IsInitialized()) {
      auto known = volumeDisks.find(volume);
      if (known == volumeDisks.end()) known = volumeDisks.emplace(volume, DiskNumber(volume)).first;
      disk = known->second;
    }
    disks[disk].push_back(descriptor);
  }
  context->CheckCancel();

  DetachOnExit processors;  // after the group: its threads have ended then
  ThreadGroup group(kMaxPlexProcessors);
  for (const auto& disk : disks) {
    const Context ownContext = context;
    const Descriptors ownList = disk.second;
    auto processor = std::make_shared<TQ::YWorkThread>(
        [this, ownContext, ownList] { BackupFileDescriptors2(ownContext, ownList); },
        "Plex processor");
    processors.Add(processor);
    group.AddThread(processor, true);
  }
  group.WaitForAll(0, false);
}

void YObjectBase::BackupFileDescriptors2(const Context& context, const Descriptors& descriptors) {
  // Both enumerators list the same folders: one walks each, the other
  // reads its listing.
  YSharedWalks walks;
  // Both bodies only run while the group lives, which this call outlives.
  auto enumerate = [this, &context, &descriptors, &walks](bool small) {
    const YSharedWalks::Scope shared(&walks);
    if (small) SvcSetPriority(kBelowNormal);
    TQ::YCycleTimer timer;
    auto one = [&](const Descriptor& descriptor) {
      const uint64_t start = TQ::YCycleTimer::Now();
      if (small)
        BackupFileDescriptor(context, descriptor, 0, kLargeFileSize);
      else
        BackupFileDescriptor(context, descriptor, kLargeFileSize, kNoMaximum);
      timer.MarkWithStats(start);
    };
    if (small)
      for (auto it = descriptors.begin(); it != descriptors.end(); ++it) one(*it);
    else
      for (auto it = descriptors.rbegin(); it != descriptors.rend(); ++it) one(*it);
    if (!TQ::ClassTraceOn(PERFORMANCE_THREAD)) return;
    Trace(PERFORMANCE_THREAD,
          (small ? "Small file enumerator thread: " : "Large file enumerator thread: ") +
              timer.GetText());
    uint64_t kernel = 0, user = 0;
    platform::GetThreadTimes(&kernel, &user);
    Trace(PERFORMANCE_THREAD, "Kernel time = " + Seconds(kernel) +
                                  " CPU seconds.  User time = " + Seconds(user) + " CPU seconds.");
  };

  ThreadGroup group;
  group.AddThread(std::make_shared<TQ::YThread>([&] { enumerate(true); }, "Small file enumerator"),
                  true);
  group.AddThread(
      std::make_shared<TQ::YThread>([&] { enumerate(false); }, "Medium/Large file enumerator"),
      true);
  group.WaitForAll(0, false);
}

void YObjectBase::BackupFileDescriptor(const Context& context, const Descriptor& descriptor,
                                       uint64_t minimum, uint64_t maximum) {
  const TQ::YString path = GetSnapPath(context, descriptor);
  if (!TQ::YFileUtil::DoesFileExist(path)) {
    Trace(VAM, "path does not exist, skipping " + path);
    return;
  }
  BackupFileDescriptorAtPath(context, descriptor, path, minimum, maximum);
}

void YObjectBase::BackupFileDescriptorAtPath(const Context& context, const Descriptor& descriptor,
                                             const TQ::YString& path, uint64_t minimum,
                                             uint64_t maximum) {
  const TQ::YString constraints =
      " with small constraints " + TQ::YUtil::ConvertToDisplaySize(minimum);
  Trace(VAM_OBJECT, "Enumerating file path " + path + constraints);
  uint64_t processed = 0;
  // A file is backed up by itself: enumerating it as a folder would fail
  // and back up nothing of it.
  const uint32_t attributes = TQ::YFileUtil::GetFileAttributesNoException(path);
  if (attributes != 0xFFFFFFFF && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (ShouldFileBeProcessed(context, descriptor, path)) {
      BackupFile(context, descriptor, path, TQ::YFileUtil::GetFileSize(path), attributes, true);
      ++processed;
    }
    Trace(VAM_OBJECT, "Done enumerating file path " + path + " total processed " +
                          TQ::YUtil::NumberToString(processed) + constraints);
    return;
  }
  if (ShouldFileBeProcessed(context, descriptor, path)) {
    BackupFile(context, descriptor, path, 0, FILE_ATTRIBUTE_DIRECTORY, true);
    ++processed;
  }
  if (!ShouldFolderBeEnumerated(path)) {
    Trace(VAM_OBJECT, "Path " + path + " is a special mount point, not enumerating.");
    return;
  }

  auto onEntry = [&](_tagSYSFIND& find, const TQ::YString& entryPath) {
    context->CheckCancel();
    const uint64_t size = EntrySize(find);
    if (minimum <= size && size < maximum &&
        ShouldFileBeProcessed(context, descriptor, entryPath)) {
      BackupFile(context, descriptor, entryPath, size, find.attributes, false);
      ++processed;
    }
    return ShouldFolderBeEnumerated(context, descriptor, entryPath, find);
  };
  auto onError = [&](uint32_t status, _tagSYSFIND& find, const TQ::YString& folder) {
    YJobContext* job = dynamic_cast<YJobContext*>(context->m_jobContext);
    const TQ::YString livePath = job ? job->VssMgr().GetOriginalPath(folder) : folder;
    {
      // Up to four enumerators of the object append at once, and both of a
      // plex processor meet every failed folder: a path is reported once.
      TQ::YMutex::YLock lock = context->m_lock.Lock();
      std::list<TQ::YString>& failed = context->m_failedFiles;
      if (std::find(failed.begin(), failed.end(), livePath) != failed.end()) return;
      failed.push_back(livePath);
    }
    Trace(CRITICAL, "Error enumerating path " + livePath + " with error " +
                        TQ::YUtil::NumberToString(status));
    const TQ::YError error(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                           "YObjectBase::BackupFileDescriptorAtPath", VamDriver());
    context->m_headerManager.SignalFileError(std::make_shared<YHeaderGroupContext>(context.get()),
                                             livePath, find.attributes, error);
  };
  if (YSharedWalks* walks = YSharedWalks::Current())
    walks->Enumerate(descriptor.get(), path, descriptor->GetFileSpec(), descriptor->IsRecursive(),
                     onEntry, onError);
  else
    TQ::EnumerateFilePath(path, descriptor->GetFileSpec(), descriptor->IsRecursive(), onEntry,
                          onError);
  Trace(VAM_OBJECT, "Done enumerating file path " + path + " total processed " +
                        TQ::YUtil::NumberToString(processed) + constraints);
}

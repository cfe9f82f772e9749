// Descriptors grouped by the physical disk of their volume, one plex
// processor per disk, at most two running at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/disk_images.h"
#include "platform/partition_table.h"
#include "platform/threads.h"
#include "sup++/test/support/runtime_fixture.h"
#include "support/enumeration_suite.h"

namespace {

namespace fs = std::filesystem;
using runtime_fixture::WaitUntil;
using Paths = std::vector<std::string>;

// The polls of the thread that runs BackupFileDescriptors, paced as the
// host's pause paces them.
std::atomic<uint32_t> g_callerPolls{0};
std::atomic<std::thread::id> g_caller;
void CountCallerPoll(uint32_t milliseconds) {
  if (std::this_thread::get_id() == g_caller.load()) ++g_callerPolls;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Records each processor's descriptors and holds it until the test lets
// the processors that entered before it (and it) go.
class PlexObject : public RecordingObject {
 public:
  using RecordingObject::RecordingObject;

  struct Call {
    Paths paths;
    std::string thread;
    int returnedBefore;  // processors that had returned when this one began
  };

  void BackupFileDescriptors2(const Context& context, const Descriptors& descriptors) override {
    int order = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      order = static_cast<int>(calls_.size());
      Call call{{}, TQ::YThread::GetCurrentThreadName().c_str(), returned_.load()};
      for (const auto& d : descriptors) call.paths.push_back(d->GetPath());
      calls_.push_back(call);
      most_ = std::max(most_, ++inside_);
    }
    WaitUntil([&] { return allowed.load() > order; });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --inside_;
    }
    ++returned_;
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

  std::atomic<int> allowed{0};

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  int inside_ = 0;
  int most_ = 0;
  std::atomic<int> returned_{0};
};

// Disk 0 holds D:, disk 1 E: and F:, disk 2 G:; C: is a folder drive.
class PlexProcessorTest : public EnumerationSuite<PlexObject> {
 protected:
  static constexpr uint64_t kMiB = 1ull << 20;

  void SetUp() override {
    EnumerationSuite::SetUp();
    const fs::path root = LibraryMachine::root();
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[disk0]\n[disk1]\n[disk2]\n"
           "[drives]\nC=C\nD=D\nE=E\nF=F\nG=G\n"
           "[volume:D]\npartitions=0:1\n[volume:E]\npartitions=1:1\n"
           "[volume:F]\npartitions=1:2\n[volume:G]\npartitions=2:1\n";
    platform::ReloadMachine();
    for (const char* dir : {"C/c", "D/d", "E/e", "F/f", "G/g"}) fs::create_directories(root / dir);
    for (uint32_t n = 0; n < 3; ++n) WriteDisk(n, n == 1 ? 2 : 1);
  }

  // An MBR disk of 8 MiB with partitions of 1 MiB from 1 MiB on.
  static void WriteDisk(uint32_t number, uint32_t partitions) {
    platform::DiskImage disk;
    ASSERT_TRUE(platform::FindDiskImage(number, &disk));
    std::ofstream(disk.path).close();
    ASSERT_EQ(truncate(disk.path.c_str(), static_cast<off_t>(8 * kMiB)), 0);
    ASSERT_TRUE(platform::FindDiskImage(number, &disk));  // its size now
    platform::PartitionTable table = {};
    table.style = platform::kStyleMbr;
    table.signature = 0x5000u + number;
    for (uint32_t p = 0; p < 4; ++p) {
      platform::PartitionEntry e = {};
      if (p < partitions) {
        e.number = p + 1;
        e.offset = (p + 1) * kMiB;
        e.length = kMiB;
        e.type = 7;
        e.hiddenSectors = static_cast<uint32_t>(e.offset / 512);
      }
      table.entries.push_back(e);
    }
    ASSERT_EQ(platform::WritePartitionTable(disk, table), 0u);
  }
  static std::shared_ptr<TQ::YFileDescriptor> Folder(const char* path) {
    return EnumerationSuite::Folder(path, "*", true);
  }
};

TEST_F(PlexProcessorTest, OneProcessorPerDiskAndTheThirdOnlyAfterOneHasEnded) {
  const YObjectBase::Descriptors descriptors = {Folder("G:\\g"), Folder("D:\\d"), Folder("F:\\f"),
                                                Folder("C:\\c"), Folder("E:\\e")};
  const platform::Pause previous = platform::SetPause(&CountCallerPoll);
  std::thread backup([&] {
    g_caller = std::this_thread::get_id();
    object_->BackupFileDescriptors(context_, descriptors);
  });
  // A failed assertion still lets every processor end.
  struct Join {
    std::thread& thread;
    PlexObject& object;
    platform::Pause previous;
    ~Join() {
      object.allowed = 1000;
      if (thread.joinable()) thread.join();
      platform::SetPause(previous);
    }
  } join{backup, *object_, previous};
  ASSERT_TRUE(WaitUntil([&] { return object_->Calls().size() >= 2; }));
  // While two run, the caller polls for room and the third waits.
  const uint32_t polls = g_callerPolls;
  ASSERT_TRUE(WaitUntil([&] { return g_callerPolls >= polls + 20; }));
  EXPECT_EQ(object_->Calls().size(), 2u);
  object_->allowed = 1;  // the first to enter may end
  ASSERT_TRUE(WaitUntil([&] { return object_->Calls().size() >= 3; }));
  object_->allowed = 3;
  backup.join();

  const std::vector<PlexObject::Call> calls = object_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].returnedBefore, 1) << "the third began while two ran";
  EXPECT_EQ(calls[0].returnedBefore + calls[1].returnedBefore, 0);
  EXPECT_EQ(object_->Most(), 2);
  // By disk, in descriptor order within each; the folder drive is disk 0,
  // and disk 2 comes last.
  EXPECT_EQ(calls[2].paths, (Paths{"G:\\g\\"}));
  std::vector<Paths> firstTwo = {calls[0].paths, calls[1].paths};
  std::sort(firstTwo.begin(), firstTwo.end());
  EXPECT_EQ(firstTwo, (std::vector<Paths>{{"D:\\d\\", "C:\\c\\"}, {"F:\\f\\", "E:\\e\\"}}));
  for (const PlexObject::Call& call : calls) EXPECT_EQ(call.thread, "Plex processor");
}

TEST_F(PlexProcessorTest, ADescriptorOnNoKnownVolumeGoesWithDiskZero) {
  object_->allowed = 10;
  const auto nowhere = Folder("Q:\\x");
  ASSERT_FALSE(TQ::YVolume(nowhere->GetVolume()).IsInitialized());
  object_->BackupFileDescriptors(context_, {nowhere, Folder("D:\\d"), Folder("E:\\e")});
  const std::vector<PlexObject::Call> calls = object_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<Paths> lists = {calls[0].paths, calls[1].paths};
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists, (std::vector<Paths>{{"E:\\e\\"}, {"Q:\\x\\", "D:\\d\\"}}));
}

TEST_F(PlexProcessorTest, ACancelledContextStartsNoProcessor) {
  context_->m_cancelled = true;
  EXPECT_THROW(object_->BackupFileDescriptors(context_, {Folder("D:\\d")}), TQ::YError);
  EXPECT_TRUE(object_->Calls().empty());
}

}  // namespace

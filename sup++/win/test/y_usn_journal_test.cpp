// The change-journal reader over the folder drive C:'s journal: records
// and their fields in both record versions, paths from records, crafted
// records the walk refuses, ranges and threads, and the journal's sizes.
#include "sup++/win/y_usn_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/create_file.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/snapshots.h"
#include "platform/test/support/snapshot_drives.h"
#include "platform/usn_journal.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "sup++/win/y_volume_plex.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YString;
using TQ::YVolume;
namespace J = TQ::YUsnJournal;

// Changes files on the host and checks what the journal reader makes of them. Start builds a
// machine for one Windows version and Stop removes it, so one test can go through several
// machines. The usual path is to take NextUsn as a starting point, change files, then walk the
// records from there to the new NextUsn with IterateJournalRecords. On the folder drive
// GetJournalData also brings the journal up to date with the folder, so where it is called decides
// which changes share a record.
class UsnJournalTest : public ::testing::Test {
 protected:
  // The text goes under [windows] but may open sections of its own, as the snapshot test does with
  // [drives]. The ini has to be in place before the reload, and the reload before the library
  // starts. started_ is set last, so Stop deinitialises only a library that did start.
  void Start(const std::string& windows) {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    root_ = LibraryMachine::root().string();
    std::filesystem::create_directories(root_ + "/C");
    std::ofstream(root_ + "/machine.ini") << "[windows]\n" << windows;
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED), 0u);
    started_ = true;
  }
  // Called by tests that loop over machines and again by TearDown, which also covers a test left
  // early by an ASSERT. The flag turns the second call into a no-op.
  void Stop() {
    if (!started_) return;
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED);
    LibraryMachine::Remove();
    started_ = false;
  }
  void TearDown() override { Stop(); }

  std::string C(const std::string& relative) const { return root_ + "/C/" + relative; }
  platform::MachineVolume HostVolume() const {
    platform::MachineVolume volume;
    EXPECT_TRUE(platform::FindVolumeByLetter('C', &volume));
    return volume;
  }

  // Fields copied out of a record so that they can be compared after the walk. id keeps the low 64
  // bits of the file reference, which is what the tests compare with a host inode number.
  struct Seen {
    uint32_t reason;
    YString name;
    uint64_t id;
    int64_t usn;
    uint16_t version;
  };
  // Reads up to NextUsn as it stands at this call, so changes made just before are included. With
  // one thread the result is in USN order; with more, the order depends on the workers.
  std::vector<Seen> All(const YVolume& volume, int64_t from, size_t threads = 1) {
    const J::UsnJournalData data = J::GetJournalData(volume);
    std::vector<Seen> seen;
    std::mutex lock;
    J::IterateJournalRecords(
        volume, {data.UsnJournalID, from, data.NextUsn}, 0xFFFFFFFF,
        [&](const J::UsnRecord& r) {
          // With more than one thread the callback runs on several workers at once, and push_back
          // on a shared vector needs the lock.
          std::lock_guard<std::mutex> hold(lock);
          // The length counts bytes, the string UTF-16 units: "f.txt" is 10 bytes and 5 units.
          std::u16string name(r.GetFileName(), r.GetFileNameLength() / 2);
          seen.push_back({r.GetReason(), YString(name.c_str()), r.GetFileReferenceNumber().low,
                          r.GetUsn(), r.GetMajorVersion()});
        },
        threads);
    return seen;
  }

  std::string root_;
  bool started_ = false;
};

uint64_t Inode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_ino;
}

TEST_F(UsnJournalTest, AFilesLifeInUsnOrderWithItsIdInBothVersions) {
  const struct {
    const char* windows;
    uint16_t version;
  } machines[] = {{"major=6\nminor=1\n", 2}, {"major=6\nminor=2\n", 3}};
  for (const auto& m : machines) {
    SCOPED_TRACE(m.windows);
    Start(m.windows);
    const YVolume c(YString("C:\\"));
    const int64_t start = J::GetJournalData(c).NextUsn;
    std::ofstream(C("f")) << "";
    // The result is dropped on purpose: the call makes the journal record the step just done.
    // Without one after each step, the creation and the write would be seen as a single change.
    J::GetJournalData(c);
    std::ofstream(C("f")) << "data";
    J::GetJournalData(c);
    std::filesystem::rename(C("f"), C("g"));
    J::GetJournalData(c);
    std::filesystem::create_hard_link(C("g"), C("h"));
    // Taken while a name still exists; after the two removals there is nothing left to stat.
    const uint64_t id = Inode(C("g"));
    J::GetJournalData(c);
    std::filesystem::remove(C("g"));
    std::filesystem::remove(C("h"));
    const std::vector<Seen> seen = All(c, start);
    std::string text;
    for (const Seen& s : seen) {
      text += std::to_string(s.reason) + " " + std::string(s.name.c_str()) + ",";
      EXPECT_EQ(s.id, id);
      EXPECT_EQ(s.version, m.version);
    }
    // Each entry is the reason and the name. 2147483648 is the close bit, so 2147483904 (+256)
    // closes the creation and 2147483650 (+2) the write. The rename gives the old name with 4096,
    // then the new one with 8192. The two removals are read together: one name goes as a link
    // change (+65536), the last as the file's deletion (+512).
    EXPECT_EQ(text,
              "256 f,2147483904 f,2 f,2147483650 f,4096 f,8192 g,2147491840 g,65536 h,"
              "2147549184 h,2147549184 h,2147484160 g,");
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].usn, seen[i - 1].usn);
    Stop();
  }
}

TEST_F(UsnJournalTest, PathsFromRecords) {
  Start("major=6\nminor=2\n");
  const YVolume c(YString("C:\\"));
  std::filesystem::create_directories(C("dir"));
  std::ofstream(C("dir/two")) << "x";
  std::ofstream(C("dir/gone")) << "x";
  // Taken once both files exist, so their creation lies before the range and only the link, the
  // overwrite and the delete are walked.
  const int64_t start = J::GetJournalData(c).NextUsn;
  std::filesystem::create_hard_link(C("dir/two"), C("dir/second"));
  std::ofstream(C("dir/gone")) << "more";
  // Records the overwrite while the file is still there, which keeps it apart from the delete that
  // follows.
  J::GetJournalData(c);
  std::filesystem::remove(C("dir/gone"));
  const J::UsnJournalData data = J::GetJournalData(c);
  TQ::YWinUtil::YWinHandle volume = J::OpenVolumeForJournaling(c, false);
  TQ::YHeapPtr<unsigned char> buffer(65640, "USN Path buffer");
  std::vector<std::string> paths, stats;
  J::IterateJournalRecords(
      c, {data.UsnJournalID, start, data.NextUsn}, 0xFFFFFFFF,
      [&](const J::UsnRecord& r) {
        // A change also leaves records without the close bit, such as 65536 before 2147549184 for
        // a link. Keeping the closing ones gives one entry per change.
        if (!(r.GetReason() & platform::USN_REASON_CLOSE)) return;
        // 99 is a count no lookup here should give, so the 0 expected in stats must have been
        // written by a call.
        uint32_t links = 99;
        const char16_t* path = J::GetPathFromUsnRecord(volume, r, buffer, links);
        // The path is turned into a string of its own before the same buffer goes to
        // StatUsnRecord. Null is an ordinary answer here, for a file that no longer exists.
        paths.push_back(path ? std::string(YString(path).c_str()) : "NULL");
        YString text;
        J::StatUsnRecord(volume, r, buffer, text, links);
        stats.push_back(std::string(text.c_str()) + " " + std::to_string(links));
      },
      1);
  // The link's close, the overwrite of a file deleted since, the delete.
  EXPECT_EQ(paths, (std::vector<std::string>{"\\dir\\second", "NULL", "\\dir\\gone"}));
  EXPECT_EQ(stats[0], "\\dir\\second 0");  // a link change names its parent and name
  EXPECT_EQ(stats[2], "\\dir\\gone 0");
  // A data change of a two-name file: by its own reference, two links.
  const int64_t later = J::GetJournalData(c).NextUsn;
  std::ofstream(C("dir/two"), std::ios::app) << "more";
  const J::UsnJournalData now = J::GetJournalData(c);
  std::vector<uint32_t> counted;
  // The close bit is now the walk's own reason mask instead of a test in the callback, so the
  // append arrives as one record and counted gets one entry.
  J::IterateJournalRecords(
      c, {now.UsnJournalID, later, now.NextUsn}, platform::USN_REASON_CLOSE,
      [&](const J::UsnRecord& r) {
        YString text;
        uint32_t links = 0;
        J::StatUsnRecord(volume, r, buffer, text, links);
        counted.push_back(links);
      },
      1);
  EXPECT_EQ(counted, std::vector<uint32_t>{2});
  // By its own reference, a two-name file has two links.
  J::UsnFileReferenceNumber two;
  two.low = Inode(C("dir/two"));
  uint32_t links = 0;
  ASSERT_NE(J::GetPathFromFileReferenceNumber(volume, two, buffer, links), nullptr);
  EXPECT_EQ(links, 2u);
  // A reference that leads to no file is answered with null, not with an error.
  two.low = 1;
  EXPECT_EQ(J::GetPathFromFileReferenceNumber(volume, two, buffer, links), nullptr);

  // Both spellings of $MFT count as reserved, and so does a file below $Extend. A leading dollar
  // sign is not enough: $Recycle.Bin is an ordinary folder.
  const struct {
    const char16_t* path;
    bool reserved;
  } names[] = {{u"\\$Mft", true},
               {u"\\$MFT", true},
               {u"\\$Extend\\$UsnJrnl", true},
               {u"\\Windows", false},
               {u"\\$Recycle.Bin", false}};
  for (const auto& n : names)
    EXPECT_EQ(J::IsReservedNtfsPath(n.path), n.reserved) << YString(n.path).c_str();
}

TEST_F(UsnJournalTest, CraftedRecordsEndTheRead) {
  Start("major=6\nminor=1\n");
  const YVolume c(YString("C:\\"));
  const J::UsnJournalData data = J::GetJournalData(c);
  // Each row breaks one rule in 64 bytes. Length 0 would never move the walk forward, 65 reaches
  // one byte past the data, and an 8-byte name at offset 60 ends at 68, outside its 64-byte
  // record.
  const struct {
    const char* what;
    uint32_t length;
    uint16_t nameLength;
    uint32_t size;  // bytes written
  } cases[] = {{"length 0", 0, 0, 64},
               {"one past the chunk", 65, 0, 64},
               {"name past the record", 64, 8, 64}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::ofstream(platform::JournalRecordsPath(HostVolume()), std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> bytes(k.size, 0);
    std::memcpy(bytes.data(), &k.length, 4);
    // The layout is that of a version 2 record: length at byte 0, major version at 4, name length
    // at 56 and name offset at 58. The name itself starts at 60, right behind these fields.
    bytes[4] = 2;
    std::memcpy(bytes.data() + 56, &k.nameLength, 2);
    const uint16_t offset = 60;
    std::memcpy(bytes.data() + 58, &offset, 2);
    std::ofstream(platform::JournalRecordsPath(HostVolume()), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    size_t calls = 0;
    EXPECT_EQ(ThrownCode([&] {
                J::IterateJournalRecords(
                    c, {data.UsnJournalID, 0, int64_t(k.size)}, 0xFFFFFFFF,
                    [&](const J::UsnRecord&) { ++calls; }, 1);
              }),
              12011u);
    // The record is refused before the callback sees it, so a caller never handles a bad length.
    EXPECT_EQ(calls, 0u);
  }
  // A device whose read answers 4 bytes.
  platform::RegisterDevice(
      "ShortUsn", [](uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t* returned) {
        *returned = 4;
        return true;
      });
  HANDLE device = nullptr;
  ASSERT_EQ(platform::OpenDevice("\\\\.\\ShortUsn", &device), 0u);
  J::ReadUsnJournalData read{};
  uint8_t buffer[64];
  J::UsnRecord first, end;
  const TQ::YError error =
      Thrown([&] { J::ReadJournalRecords(device, read, buffer, 64, first, end); });
  EXPECT_EQ(error.GetCcode(), 12011u);
  EXPECT_NE(std::string(error.GetSummary().c_str()).find("unexpected length: 4"), std::string::npos)
      << error.GetSummary().c_str();
  platform::CloseHandle(device);
  platform::UnregisterDevice("ShortUsn");
}

TEST_F(UsnJournalTest, RangesAndThreads) {
  Start("major=6\nminor=2\n");
  const YVolume c(YString("C:\\"));
  const int64_t start = J::GetJournalData(c).NextUsn;
  for (int i = 0; i < 3000; ++i) std::ofstream(C("f" + std::to_string(i))) << "x";
  const J::UsnJournalData data = J::GetJournalData(c);
  auto count = [&](int64_t from, int64_t to, size_t threads) {
    return J::IterateJournalRecords(
        c, {data.UsnJournalID, from, to}, 0xFFFFFFFF, [](const J::UsnRecord&) {}, threads);
  };
  {
    TraceCapture trace({USN});
    // A range that ends where it starts still reports 100% and reads no chunk.
    EXPECT_EQ(count(start, start, 1), 0u);
    std::string text;
    for (const std::string& line : trace.Texts()) text += line + "\n";
    EXPECT_NE(text.find("(100%)."), std::string::npos) << text;
    EXPECT_EQ(text.find("iteration is"), std::string::npos) << text;
  }
  // A range that begins at the journal's end and reaches past it is empty, not an error.
  EXPECT_EQ(count(data.NextUsn, data.NextUsn + 100, 1), 0u);
  const std::vector<Seen> all = All(c, start);
  // Each file gives three records: the creation, the data and the close. This is an ASSERT because
  // all[10] is used below.
  ASSERT_EQ(all.size(), 9000u);
  // An end inside the range: nothing at or past it, and no second chunk.
  {
    TraceCapture trace({USN});
    // all[10] is the eleventh record and the end is exclusive, so records 0 to 9 are delivered.
    EXPECT_EQ(count(start, all[10].usn, 1), 10u);
    size_t chunks = 0;
    for (const std::string& line : trace.Texts())
      chunks += line.find("iteration is") != std::string::npos;
    EXPECT_EQ(chunks, 1u);
  }
  // Two threads: each record once.
  const std::vector<Seen> twice = All(c, start, 2);
  // Both sizes are needed: one record read twice and another missed would still give 9000 entries,
  // but only 8999 different USNs.
  std::set<int64_t> usns;
  for (const Seen& s : twice) usns.insert(s.usn);
  EXPECT_EQ(twice.size(), all.size());
  EXPECT_EQ(usns.size(), all.size());
  // A worker's error comes back once both workers have ended.
  std::atomic<int> calls{0};
  EXPECT_EQ(ThrownCode([&] {
              J::IterateJournalRecords(
                  c, {data.UsnJournalID, start, data.NextUsn}, 0xFFFFFFFF,
                  [&](const J::UsnRecord&) {
                    // The counter is atomic because both workers raise it; exactly one call sees
                    // 5, so there is one error to carry back.
                    if (++calls == 5) TQ::YRaise(CRITICAL, 36, 0, __LINE__, "test", "callback");
                  },
                  2);
            }),
            36u);
}

TEST_F(UsnJournalTest, JournalSizes) {
  Start("major=6\nminor=2\n");
  const YVolume live(YString("C:\\"));
  // A volume with the GUID path of C: but an extent of 100 GiB. Journal calls reach the real
  // drive, while the sizes are worked out for the large one.
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = live.GetGuidPath();
  info.clusterSize = 4096;
  YVolume big(info);
  TQ::YVolumePlex plex;
  plex.AddExtent({0, 0, 0, 100ull << 30});
  big.AddPlex(plex);
  // Size 0 leaves the choice to the library; the sizes given further down are taken as they are.
  J::CreateJournal(big, 0);
  J::UsnJournalData data = J::GetJournalData(big);
  // This equals a 2000th of 100 GiB, rounded down to 13107 clusters of 4096 bytes. The delta is an
  // eighth of that, 1638.375, rounded down to 1638 clusters.
  EXPECT_EQ(data.MaximumSize, 53686272u);
  EXPECT_EQ(data.AllocationDelta, 6709248u);

  // Below 4 GiB the journal grows to that limit, at the limit it stays and says so, and above it
  // the call fails and leaves the size alone. Code 0 means that nothing was thrown.
  const struct {
    uint64_t from, to;
    uint32_t code;
  } grows[] = {
      {3ull << 30, 4ull << 30, 0}, {4ull << 30, 4ull << 30, 0}, {5ull << 30, 5ull << 30, 12011}};
  for (const auto& g : grows) {
    // Sets the size anew on the journal already there, so a row does not depend on what the one
    // before it left.
    J::CreateJournal(big, g.from);
    TraceCapture trace({USN});
    EXPECT_EQ(ThrownCode([&] { J::ExpandJournalSize(big); }), g.code);
    EXPECT_EQ(J::GetJournalData(big).MaximumSize, g.to);
    bool limit = false, expanding = false;
    for (const std::string& line : trace.Texts()) {
      limit = limit || line.find("already at the limit (4 GB)") != std::string::npos;
      expanding = expanding || line.find("Expanding size of USN journal") != std::string::npos;
    }
    EXPECT_EQ(limit, g.from == (4ull << 30));
    EXPECT_EQ(expanding, g.from == (3ull << 30));
  }

  // A USN inside a record.
  std::ofstream(C("f")) << "x";
  data = J::GetJournalData(big);
  // Records lie on 8-byte boundaries and are longer than 8 bytes, so this USN is well formed but
  // falls inside the first record.
  const int64_t inside = data.FirstUsn + 8;
  if (data.NextUsn > inside) {
    const TQ::YError error = Thrown([&] { J::GetJournalRecordTimestamp(big, inside); });
    EXPECT_EQ(error.GetCcode(), 12011u);
    EXPECT_NE(std::string(error.GetSummary().c_str())
                  .find("Journal record does not match specified USN for volume "),
              std::string::npos);
  }
  EXPECT_NO_THROW(J::GetJournalRecordTimestamp(big, data.FirstUsn));

  // Without a journal.
  platform::DELETE_USN_JOURNAL_DATA del{data.UsnJournalID, 3};
  TQ::YWinUtil::YWinHandle handle = J::OpenVolumeForJournaling(big, true);
  uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(handle, platform::FSCTL_DELETE_USN_JOURNAL, &del,
                                        sizeof del, nullptr, 0, &returned));
  // 1179 is Windows' ERROR_JOURNAL_NOT_ACTIVE, kept as the original code of the library's error.
  EXPECT_EQ(Thrown([&] { J::GetJournalData(big); }).GetOriginalCcode(), 1179u);
}

TEST_F(UsnJournalTest, ThroughSnapshotsOfBtrfsAndNtfsDrives) {
  std::string skipped;
  for (const SnapshotDrive& kind : SnapshotDrives()) {
    SCOPED_TRACE(kind.name);
    if (!kind.available) {
      // Noted and reported at the end: GTEST_SKIP here would leave the test before the other kinds
      // of drive had their turn.
      skipped += std::string(kind.name) + " not tested (no loop devices/btrfs or FUSE/ntfs-3g); ";
      continue;
    }
    Start(std::string("major=6\nminor=2\n[drives]\nC=C\nE=E\n") + kind.ini);
    std::filesystem::create_directories(root_ + "/E");
    ASSERT_EQ(platform::UseNtfsImages(), 0u);
    {
      // The volume and the buffer live in this inner block, so they are gone before the images are
      // left and the library is stopped.
      const YVolume e(YString("E:\\"));
      platform::MachineVolume host;
      ASSERT_TRUE(platform::FindVolumeByLetter('E', &host));
      platform::Snapshot first, second;
      // The base for the comparison: on these drives the records come from what differs between
      // two snapshots, so f.txt has to appear after this one and before the second.
      ASSERT_EQ(TakeSnapshotNow(host, &first), 0u);
      const int64_t start = J::GetJournalData(e).NextUsn;
      const std::string f = root_ + "/E/f.txt";
      std::ofstream(f) << "data";
      const uint64_t id = Inode(f);
      ASSERT_EQ(TakeSnapshotNow(host, &second), 0u);
      std::filesystem::rename(f, root_ + "/E/g.txt");  // after the snapshot: no record yet
      const std::vector<Seen> seen = All(e, start);
      std::string text;
      for (const Seen& s : seen) {
        text += std::to_string(s.reason) + " " + std::string(s.name.c_str()) + ",";
        EXPECT_EQ(s.id, id);
        EXPECT_EQ(s.version, 3u);
      }
      // Reasons add up until the close: 256 for the creation, 258 with the data, then 2147483648 +
      // 258.
      EXPECT_EQ(text, "256 f.txt,258 f.txt,2147483906 f.txt,");
      // The second snapshot's device resolves the id to the name it holds.
      HANDLE device = nullptr;
      ASSERT_EQ(platform::CreateFileW(
                    platform::kShadowCopyDevicePrefix + std::to_string(second.number),
                    platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                    nullptr, platform::OPEN_EXISTING, 0, &device),
                0u);
      TQ::YHeapPtr<unsigned char> buffer(65640, "USN Path buffer");
      J::UsnFileReferenceNumber reference;
      reference.low = id;
      uint32_t links = 0;
      const char16_t* path = J::GetPathFromFileReferenceNumber(device, reference, buffer, links);
      ASSERT_NE(path, nullptr);
      // The live drive already calls the file g.txt, so the old name shows that the lookup went
      // through the snapshot.
      EXPECT_EQ(std::string(YString(path).c_str()), "\\f.txt");
      platform::CloseHandle(device);
      platform::DeleteSnapshot(first.id);
      platform::DeleteSnapshot(second.id);
    }
    platform::LeaveNtfsImages();
    // Ends this machine inside the loop, since the next kind of drive needs an ini of its own.
    Stop();
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace

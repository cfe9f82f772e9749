// The drives' change journals: the records a catch-up writes for each kind
// of change, the V2 and V3 forms, opens by file id, the doubts that renew a
// journal, the size limit, creation and deletion, and the catch-up that
// follows a snapshot of a btrfs or NTFS-image drive (skipped without loop
// devices and the btrfs tools, or FUSE and ntfs-3g).
#include "platform/usn_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/native_files.h"
#include "platform/ntfs_image.h"
#include "platform/snapshots.h"
#include "platform/test/support/snapshot_drives.h"
#include "platform/test/support/temp_machine.h"
#include "platform/volume_controls.h"
#include "platform/volume_table.h"

namespace {

using platform::MachineVolume;

// A record in one form for both versions. The ids are 64 bits wide, so of a V3 record's 16-byte
// ids only the first 8 bytes are kept.
struct Seen {
  uint32_t reason;
  std::string name;
  uint64_t id, parent;
  int64_t usn, stamp;
  uint16_t version;
  uint32_t attributes;
};

MachineVolume Volume(char letter) {
  MachineVolume volume;
  EXPECT_TRUE(platform::FindVolumeByLetter(letter, &volume));
  return volume;
}

// Asking for the journal's data also makes it catch up, so tests call this to have their changes
// recorded. Snapshot 0 means the live drive, another number that snapshot's device. The error is
// fetched directly after the call, before another one can replace it.
bool Query(const MachineVolume& volume, platform::USN_JOURNAL_DATA_V1* data, uint32_t snapshot = 0,
           uint32_t* error = nullptr) {
  uint32_t returned = 0;
  const bool ok = platform::JournalControl(volume, snapshot, platform::FSCTL_QUERY_USN_JOURNAL,
                                           nullptr, 0, data, sizeof *data, &returned);
  if (error) *error = ok ? 0 : platform::GetLastError();
  return ok;
}

// Uses lstat, so a symbolic link would give its own number. The tests expect the journal's file
// ids to equal these inode numbers.
uint64_t Inode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Every record of [from, to) as a V1 read of a 6.2 machine asks for them.
std::vector<Seen> ReadAll(const MachineVolume& volume, const platform::USN_JOURNAL_DATA_V1& data,
                          int64_t from, uint32_t snapshot = 0, uint16_t maxVersion = 3) {
  // Reads on until a reply holds no records; of data only the journal's id is used, so the end is
  // the journal's and not data.NextUsn.
  std::vector<Seen> seen;
  platform::READ_USN_JOURNAL_DATA_V1 read{};
  read.StartUsn = from;
  read.ReasonMask = 0xFFFFFFFF;
  read.UsnJournalID = data.UsnJournalID;
  read.MinMajorVersion = 2;
  read.MaxMajorVersion = maxVersion;
  std::vector<uint8_t> buffer(4096);
  // The cap ends the loop even if replies kept coming without the position moving on.
  for (int chunk = 0; chunk < 1000; ++chunk) {
    uint32_t got = 0;
    EXPECT_TRUE(platform::JournalControl(volume, snapshot, platform::FSCTL_READ_USN_JOURNAL, &read,
                                         sizeof read, buffer.data(), 4096, &got))
        << platform::GetLastError();
    // A reply begins with the 8-byte USN to go on from, so 8 bytes or fewer mean that no record
    // came with it.
    if (got <= 8) break;
    // The position from this reply becomes the start of the next request; without it every round
    // would read the same records.
    std::memcpy(&read.StartUsn, buffer.data(), 8);
    for (uint32_t at = 8; at < got;) {
      const uint8_t* r = buffer.data() + at;
      Seen s{};
      uint32_t length = 0;
      std::memcpy(&length, r, 4);
      std::memcpy(&s.version, r + 4, 2);
      // V3 has 16-byte ids where V2 has 8-byte ones. The parent therefore moves by 8, from 16 to
      // 24, and each field after both ids by 16: the USN from 24 to 40, the reason from 40 to 56.
      const bool v3 = s.version == 3;
      std::memcpy(&s.id, r + 8, 8);
      std::memcpy(&s.parent, r + (v3 ? 24 : 16), 8);
      std::memcpy(&s.usn, r + (v3 ? 40 : 24), 8);
      std::memcpy(&s.stamp, r + (v3 ? 48 : 32), 8);
      std::memcpy(&s.reason, r + (v3 ? 56 : 40), 4);
      std::memcpy(&s.attributes, r + (v3 ? 68 : 52), 4);
      uint16_t nameLength = 0, nameOffset = 0;
      std::memcpy(&nameLength, r + (v3 ? 72 : 56), 2);
      std::memcpy(&nameOffset, r + (v3 ? 74 : 58), 2);
      // The length is in bytes and the name has no terminator, so "f.txt" comes as 10 and is read
      // as 5 UTF-16 units.
      std::u16string name(reinterpret_cast<const char16_t*>(r + nameOffset), nameLength / 2);
      utf8::utf16to8(name.begin(), name.end(), std::back_inserter(s.name));
      seen.push_back(s);
      // A length of zero would leave at where it is and repeat this record without end.
      if (length == 0) return seen;
      at += length;
    }
  }
  return seen;
}

// One line per record, such as "80000100 f.txt", so that a whole sequence compares as one string.
// The buffer leaves room for 69 bytes of name; a longer one is cut and loses its line break.
std::string Reasons(const std::vector<Seen>& seen) {
  std::string text;
  for (const Seen& s : seen) {
    char line[80];
    std::snprintf(line, sizeof line, "%08X %s\n", s.reason, s.name.c_str());
    text += line;
  }
  return text;
}

// Catches up and gives the records written since the last call.
class Journal {
 public:
  explicit Journal(const MachineVolume& volume) : volume_(volume) {}
  std::vector<Seen> Since() {
    platform::USN_JOURNAL_DATA_V1 data{};
    EXPECT_TRUE(Query(volume_, &data));
    // Starting below FirstUsn is refused as deleted entries, so a position that the journal has
    // since dropped is raised to the oldest record kept.
    std::vector<Seen> seen = ReadAll(volume_, data, std::max(at_, data.FirstUsn));
    // The next call starts where this catch-up ended, which gives each step of a test only its own
    // records.
    at_ = data.NextUsn;
    return seen;
  }
  // This catches up as well but leaves at_ alone, so the records it causes are still returned by
  // the next Since.
  uint64_t Id() {
    platform::USN_JOURNAL_DATA_V1 data{};
    EXPECT_TRUE(Query(volume_, &data));
    return data.UsnJournalID;
  }

 private:
  MachineVolume volume_;
  int64_t at_ = 0;
};

TEST(UsnJournalTest, EachChangeGivesTheRecordsWindowsWrites) {
  // ReadAll accepts versions 2 to 3 on both machines, so the version that comes back is decided by
  // the Windows version in machine.ini.
  const struct {
    const char* windows;
    uint16_t version;
  } machines[] = {{"major=6\nminor=1\n", 2}, {"major=6\nminor=2\n", 3}};
  for (const auto& m : machines) {
    SCOPED_TRACE(m.windows);
    TempMachine machine;
    machine.WriteIni(std::string("[windows]\n") + m.windows);
    const MachineVolume c = Volume('C');
    Journal journal(c);
    // The first query starts the journal. Files already there are its baseline and give no
    // records, so each test makes this call before the changes it wants to see.
    EXPECT_TRUE(journal.Since().empty()) << "a new journal starts from its first listing";
    const std::string f = machine.c() + "/f.txt";
    std::ofstream(f).close();
    const uint64_t id = Inode(f), root = Inode(machine.c());
    // A change ends with a record that repeats its reasons with the top bit set: 00000100 for the
    // creation, then 80000100.
    EXPECT_EQ(Reasons(journal.Since()), "00000100 f.txt\n80000100 f.txt\n");
    std::ofstream(f) << "data";
    EXPECT_EQ(Reasons(journal.Since()), "00000002 f.txt\n80000002 f.txt\n");
    ASSERT_EQ(std::rename(f.c_str(), (machine.c() + "/g.txt").c_str()), 0);
    // A rename gives one record under the old name and two under the new one, the last of them
    // with the top bit; there is no closing record for the old name.
    EXPECT_EQ(Reasons(journal.Since()), "00001000 f.txt\n00002000 g.txt\n80002000 g.txt\n");
    ASSERT_EQ(link((machine.c() + "/g.txt").c_str(), (machine.c() + "/h.txt").c_str()), 0);
    EXPECT_EQ(Reasons(journal.Since()), "00010000 h.txt\n80010000 h.txt\n");
    ASSERT_EQ(unlink((machine.c() + "/g.txt").c_str()), 0);
    ASSERT_EQ(unlink((machine.c() + "/h.txt").c_str()), 0);
    const std::vector<Seen> gone = journal.Since();
    // Both names of one file vanished between two catch-ups. The first record treats h.txt as a
    // link taken away, and only the last name left, g.txt, carries the deletion. The order is not
    // that of the unlink calls, where g.txt went first.
    EXPECT_EQ(Reasons(gone), "80010000 h.txt\n80000200 g.txt\n");
    for (const Seen& s : gone) {
      EXPECT_EQ(s.id, id);
      EXPECT_EQ(s.parent, root);
      EXPECT_EQ(s.version, m.version);
    }
    // A folder: 0x10, and no record for its times when entries change.
    machine.MakeDir("C/d");
    const std::vector<Seen> made = journal.Since();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].attributes & 0x10, 0x10u);
    machine.MakeFile("C/d/x", "1");
    // Creation and content fall into one catch-up, so the reasons add up: 100, then 100 with 2 is
    // 102, then the same with the top bit. The folder d, whose times changed too, has no line.
    EXPECT_EQ(Reasons(journal.Since()), "00000100 x\n00000102 x\n80000102 x\n");
  }
}

TEST(UsnJournalTest, RecordsAreNumberedByTheirOffsetAndReadAsV2WhenAsked) {
  TempMachine machine;
  machine.WriteIni("[windows]\nmajor=6\nminor=2\n");
  const MachineVolume c = Volume('C');
  Journal journal(c);
  journal.Since();
  machine.MakeFile("C/a", "x");
  machine.MakeFile("C/b", "y");
  platform::USN_JOURNAL_DATA_V1 data{};
  ASSERT_TRUE(Query(c, &data));
  const std::vector<Seen> v3 = ReadAll(c, data, 0);
  // The same range read again with version 2 as the highest allowed, on a machine that otherwise
  // answers with V3.
  const std::vector<Seen> v2 = ReadAll(c, data, 0, 0, 2);
  // Two files, each created with content, give three records each.
  ASSERT_EQ(v3.size(), 6u);
  ASSERT_EQ(v2.size(), v3.size());
  EXPECT_EQ(v3[0].usn, 0);
  for (size_t i = 0; i < v3.size(); ++i) {
    EXPECT_EQ(v2[i].version, 2u);
    // The USN belongs to the stored record and not to the form of the reply, so it must be the
    // same although V2 records are shorter.
    EXPECT_EQ(v2[i].usn, v3[i].usn);
    EXPECT_EQ(v2[i].name, v3[i].name);
  }
  // USNs are byte offsets into the records file, so while nothing has been dropped the next USN is
  // the file's size.
  EXPECT_EQ(uint64_t(data.NextUsn), std::filesystem::file_size(platform::JournalRecordsPath(c)));
  // A start inside a record reads from the next one.
  EXPECT_EQ(ReadAll(c, data, v3[1].usn - 8).front().usn, v3[1].usn);
}

// When the saved state or the listing cannot be relied on, the journal must not guess at changes.
// It takes a new id and starts empty, which tells a reader holding the old id and position that
// they no longer apply.
TEST(UsnJournalTest, DoubtGivesANewJournalWithoutRecords) {
  for (const char* doubt : {"state deleted", "state garbled", "walk fails"}) {
    SCOPED_TRACE(doubt);
    TempMachine machine;
    const MachineVolume c = Volume('C');
    Journal journal(c);
    journal.Since();
    machine.MakeFile("C/dir/a", "x");
    // Id catches up with dir/a first, so that the state on disk is complete before it is spoiled.
    // The creation of dir/b is then the change that cannot be told.
    const uint64_t before = journal.Id();
    machine.MakeFile("C/dir/b", "y");
    if (std::string(doubt) == "state deleted") {
      std::filesystem::remove(platform::JournalStatePath(c));
    } else if (std::string(doubt) == "state garbled") {
      // The text stops in the middle: there is a status, but the id has no value.
      std::ofstream(platform::JournalStatePath(c), std::ios::trunc) << "status=0\nid=";
    } else {
      // Refuses the host directory that ends in "/dir" and lets the others be walked. The size
      // check keeps size() - 4 from wrapping around on a shorter path.
      platform::SetJournalWalkRefusal([](const std::string& dir) {
        return dir.size() > 4 && dir.substr(dir.size() - 4) == "/dir";
      });
    }
    platform::USN_JOURNAL_DATA_V1 data{};
    ASSERT_TRUE(Query(c, &data));
    // The refusal is global, so it is taken back as soon as the query is done and cannot reach
    // later rounds or tests.
    platform::SetJournalWalkRefusal(nullptr);
    EXPECT_NE(data.UsnJournalID, before);
    // Both ends at 0 mean that no record is held: dir/b is not reported in the new journal.
    EXPECT_EQ(data.FirstUsn, 0);
    EXPECT_EQ(data.NextUsn, 0);
  }
}

TEST(UsnJournalTest, AJournalPastItsMaximumDropsItsOldestRecords) {
  TempMachine machine;
  const MachineVolume c = Volume('C');
  Journal journal(c);
  journal.Since();
  // The maximum size comes first, then the allocation delta. The journal already exists, so the
  // create call below changes its limits.
  platform::CREATE_USN_JOURNAL_DATA limits{1024, 256};
  uint32_t returned = 0;
  ASSERT_TRUE(platform::JournalControl(c, 0, platform::FSCTL_CREATE_USN_JOURNAL, &limits,
                                       sizeof limits, nullptr, 0, &returned));
  // The 60 records go well past the limit: a record's fixed part alone takes 60 bytes, so they
  // need at least 3600 bytes where 1024 are allowed.
  for (int i = 0; i < 20; ++i) machine.MakeFile("C/file" + std::to_string(i), "x");
  platform::USN_JOURNAL_DATA_V1 data{};
  ASSERT_TRUE(Query(c, &data));
  EXPECT_GT(data.FirstUsn, 0);
  EXPECT_LE(data.NextUsn - data.FirstUsn, 1024);
  const std::vector<Seen> kept = ReadAll(c, data, data.FirstUsn);
  ASSERT_FALSE(kept.empty());
  // Records are dropped whole, so FirstUsn is the start of a record and not a point inside one.
  EXPECT_EQ(kept.front().usn, data.FirstUsn);
  EXPECT_LT(kept.size(), 60u);  // 20 files of three records each
  EXPECT_EQ(kept.back().reason, 0x80000102u);
  // StartUsn stays 0, which now lies before FirstUsn. The length of 40 passes the request without
  // the two version fields at its end, the older V0 form.
  platform::READ_USN_JOURNAL_DATA_V1 read{};
  read.UsnJournalID = data.UsnJournalID;
  uint8_t out[512];
  EXPECT_FALSE(platform::JournalControl(c, 0, platform::FSCTL_READ_USN_JOURNAL, &read, 40, out,
                                        sizeof out, &returned));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_JOURNAL_ENTRY_DELETED);
}

TEST(UsnJournalTest, CreationAndDeletion) {
  TempMachine machine;
  machine.WriteIni("[volume:C]\njournal=no\n");
  const MachineVolume c = Volume('C');
  platform::USN_JOURNAL_DATA_V1 data{};
  uint32_t error = 0, returned = 0;
  // With journal=no a query does not start a journal, unlike on the other machines here; it takes
  // an explicit create.
  EXPECT_FALSE(Query(c, &data, 0, &error));
  EXPECT_EQ(error, platform::ERROR_JOURNAL_NOT_ACTIVE);
  const platform::CREATE_USN_JOURNAL_DATA limits{1 << 20, 1 << 17};
  ASSERT_TRUE(platform::JournalControl(c, 0, platform::FSCTL_CREATE_USN_JOURNAL, &limits,
                                       sizeof limits, nullptr, 0, &returned));
  ASSERT_TRUE(Query(c, &data));
  EXPECT_EQ(data.MaximumSize, 1u << 20);
  EXPECT_EQ(data.AllocationDelta, 1u << 17);
  EXPECT_EQ(data.MaxSupportedMajorVersion, 2u);  // 6.1, machine.ini's default

  // Deletion needs the current journal's id. One that is off by one must fail and leave the
  // journal in place for the real deletion below.
  platform::DELETE_USN_JOURNAL_DATA del{data.UsnJournalID + 1, platform::USN_DELETE_FLAG_DELETE};
  EXPECT_FALSE(platform::JournalControl(c, 0, platform::FSCTL_DELETE_USN_JOURNAL, &del, sizeof del,
                                        nullptr, 0, &returned));
  del.UsnJournalID = data.UsnJournalID;
  ASSERT_TRUE(platform::JournalControl(c, 0, platform::FSCTL_DELETE_USN_JOURNAL, &del, sizeof del,
                                       nullptr, 0, &returned));
  // The order of these two queries counts: the first after a deletion reports it as in progress,
  // and from the second on the journal is simply not active.
  EXPECT_FALSE(Query(c, &data, 0, &error));
  EXPECT_EQ(error, platform::ERROR_JOURNAL_DELETE_IN_PROGRESS);
  EXPECT_FALSE(Query(c, &data, 0, &error));
  EXPECT_EQ(error, platform::ERROR_JOURNAL_NOT_ACTIVE);
}

// The name FILE_ALL_INFORMATION gives for a file id opened relative to a
// volume or snapshot device; "" when the open fails. size gets its size.
std::u16string NameById(HANDLE device, uint64_t id, uint64_t* size = nullptr) {
  // For an open by id the name is not text but the 8 raw bytes of the id, so the length and the
  // capacity are both 8. The id is looked up relative to device, which is passed as the root
  // directory.
  platform::NativeCountedString name{8, 8, reinterpret_cast<char16_t*>(&id)};
  platform::NativeObjectAttributes attributes{sizeof attributes, device, &name, 0x40,
                                              nullptr,           nullptr};
  platform::NativeIoStatus status{};
  HANDLE file = nullptr;
  if (platform::NtCreateFile(&file, 0x120089, &attributes, &status, nullptr, 0, 3, 1, 0x6000,
                             nullptr, 0) != 0)
    return u"";
  // The name starts at byte 100, which leaves room for 150 UTF-16 units; a longer path would fail
  // the query.
  uint8_t all[400] = {};
  EXPECT_EQ(platform::NtQueryInformationFile(file, &status, all, sizeof all,
                                             platform::NativeFileAllInformation),
            0);
  platform::CloseHandle(file);
  uint32_t nameLength = 0;
  // The name's length in bytes is at 96, right before the name itself, and the file's size is at
  // 48.
  std::memcpy(&nameLength, all + 96, 4);
  if (size) std::memcpy(size, all + 48, 8);
  return std::u16string(reinterpret_cast<char16_t*>(all + 100), nameLength / 2);
}

TEST(UsnJournalTest, OpensByIdGoThroughTheListing) {
  TempMachine machine;
  machine.MakeFile("C/dir/f.txt", "abc");
  const MachineVolume c = Volume('C');
  Journal journal(c);
  // Starts the journal, whose listing is what leads from an id to a path; the file was made before
  // this and is part of that first listing.
  journal.Since();
  HANDLE volume = nullptr;
  ASSERT_EQ(platform::OpenVolumeDevice(c.number, &volume), 0u);
  uint64_t size = 0;
  EXPECT_EQ(NameById(volume, Inode(machine.c() + "/dir/f.txt"), &size), u"\\dir\\f.txt");
  EXPECT_EQ(size, 3u);
  // An id that the listing does not have makes the open fail, which NameById gives as an empty
  // name.
  EXPECT_EQ(NameById(volume, 1), u"") << "no such id";
  platform::CloseHandle(volume);
}

// On btrfs and NTFS-image drives the journal moves on when a snapshot is taken, not at each query.
// The test makes changes between two snapshots and checks that they are recorded with the second,
// while the first snapshot's device keeps its own journal and names.
TEST(UsnJournalTest, ASnapshotsCatchUpHoldsWhatItHolds) {
  std::string skipped;
  for (const SnapshotDrive& kind : SnapshotDrives()) {
    SCOPED_TRACE(kind.name);
    if (!kind.available) {
      skipped += std::string(kind.name) + " not tested (no loop devices/btrfs or FUSE/ntfs-3g); ";
      continue;
    }
    TempMachine machine;
    machine.MakeDir("E");
    machine.WriteIni(std::string("[drives]\nC=C\nE=E\n") + kind.ini);
    ASSERT_EQ(platform::UseNtfsImages(), 0u);
    {
      const MachineVolume e = Volume('E');
      const std::string live = machine.root() + "/E";
      std::ofstream(live + "/old.txt") << "1";
      platform::Snapshot first, second;
      ASSERT_EQ(TakeSnapshotNow(e, &first), 0u);
      platform::USN_JOURNAL_DATA_V1 data{};
      ASSERT_TRUE(Query(e, &data));
      // The position after the first snapshot's catch-up. The records read later start here, so
      // old.txt's creation is not among them.
      const int64_t atFirst = data.NextUsn;
      // A change after the snapshot waits for the next one.
      std::ofstream(live + "/new.txt") << "2";
      ASSERT_EQ(std::rename((live + "/old.txt").c_str(), (live + "/renamed.txt").c_str()), 0);
      ASSERT_TRUE(Query(e, &data));
      // Unlike on C:, the query leaves the journal where it was although the live drive has
      // changed.
      EXPECT_EQ(data.NextUsn, atFirst);
      ASSERT_EQ(TakeSnapshotNow(e, &second), 0u);
      ASSERT_TRUE(Query(e, &data));
      const std::vector<Seen> seen = ReadAll(e, data, atFirst);
      // Searched for and not compared as a whole, as the catch-up may also hold other records for
      // the drive.
      EXPECT_NE(Reasons(seen).find("00000100 new.txt"), std::string::npos) << Reasons(seen);
      EXPECT_NE(Reasons(seen).find("00002000 renamed.txt"), std::string::npos) << Reasons(seen);
      for (const Seen& s : seen) {
        // The changes were made between the two snapshots, so their times must lie strictly
        // between the two creation times.
        EXPECT_GT(s.stamp, first.created);
        EXPECT_LT(s.stamp, second.created);
      }
      // The first snapshot's device: its journal as its catch-up left it,
      // and its own names.
      ASSERT_TRUE(Query(e, &data, first.number));
      EXPECT_EQ(data.NextUsn, atFirst);
      HANDLE device = nullptr;
      ASSERT_EQ(platform::OpenSnapshotDevice(first.number, &device), 0u);
      // A rename keeps the inode, so the live file's number also finds it in the first snapshot,
      // where it still has its old name.
      EXPECT_EQ(NameById(device, Inode(live + "/renamed.txt")), u"\\old.txt");
      platform::CloseHandle(device);
      // The device handle is closed and both snapshots are deleted before the images are left and
      // the machine's root is removed.
      platform::DeleteSnapshot(first.id);
      platform::DeleteSnapshot(second.id);
    }
    platform::LeaveNtfsImages();
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace

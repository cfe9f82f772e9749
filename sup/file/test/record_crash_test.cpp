// Record files after a process dies mid-update: a child process runs the
// update and kills itself at a chosen write (counted through the file
// system seam); the parent reopens the file and checks what it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sup/core/status.h"
#include "sup/file/record_file.h"
#include "support/killing_files.h"
#include "support/record_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSize = 4096;  // the file grows by 128 records
const char kName[] = "crash";

std::vector<uint8_t> Pattern(uint32_t number, uint32_t generation) {
  std::vector<uint8_t> record(kSize);
  for (uint32_t i = 0; i < kSize; ++i)
    record[i] = static_cast<uint8_t>(number * 7 + generation * 13 + i);
  return record;
}

// What a reopened file holds: its counts and every record of its extent.
struct State {
  uint32_t active = 0, free = 0, head = 0, extent = 0;
  std::vector<uint8_t> records;
  bool operator==(const State& other) const {
    return active == other.active && free == other.free && head == other.head &&
           extent == other.extent && records == other.records;
  }
};

class RecordCrashTest : public RecordFixture {
 protected:
  uint64_t Open() {
    uint64_t handle = 0;
    EXPECT_EQ(SvcOpenRecordFile(PATHDATABASE, kName, "Crash", kOpenAlways, 16, kSize, &handle), 0u);
    return handle;
  }

  State Read() {
    State state;
    uint64_t handle = Open();
    _tagSYSRECHDR header = {};
    EXPECT_EQ(SvcGetRecordFileHeader(handle, &header), 0u);
    state.active = header.activeCount;
    state.free = header.freeCount;
    state.head = header.freeHead;
    state.extent = header.extent;
    state.records.resize(static_cast<size_t>(header.extent) * kSize);
    EXPECT_EQ(SvcReadMultipleRecords(handle, 0, header.extent, state.records.data()), 0u);
    EXPECT_EQ(SvcCloseRecordFile(handle), 0u);
    return state;
  }

  // The counts and the free list agree with the records: the list holds
  // exactly the marked records below active + free, once each.
  static void CheckConsistent(const State& state, const std::string& context) {
    uint64_t used = static_cast<uint64_t>(state.active) + state.free;
    ASSERT_LE(used, state.extent) << context;
    auto word = [&](uint32_t number, uint32_t index) {
      uint32_t value;
      memcpy(&value, state.records.data() + static_cast<size_t>(number) * kSize + 4 * index, 4);
      return value;
    };
    std::set<uint32_t> listed;
    for (uint32_t at = state.head; at != SYSREC_NO_RECORD; at = word(at, 1)) {
      ASSERT_LT(at, used) << context;
      ASSERT_EQ(word(at, 0), SYSREC_FREE_MARK) << context << " record " << at;
      ASSERT_TRUE(listed.insert(at).second) << context << " loop at " << at;
    }
    EXPECT_EQ(listed.size(), state.free) << context;
    for (uint32_t number = 0; number < used; ++number) {
      if (word(number, 0) == SYSREC_FREE_MARK) {
        EXPECT_TRUE(listed.count(number)) << context << " record " << number << " not listed";
      }
    }
  }

  void Save() {
    backup_ = machine_.root() + "/backup";
    fs::create_directories(backup_);
    fs::copy(machine_.c() + "/db", backup_, fs::copy_options::recursive);
  }
  void Restore() {
    fs::remove_all(machine_.c() + "/db");
    fs::create_directories(machine_.c() + "/db");
    fs::copy(backup_, machine_.c() + "/db", fs::copy_options::recursive);
  }

  // Runs update in a child that dies at write killAt; false when the child
  // ended some other way.
  template <typename Update>
  ::testing::AssertionResult RunChild(Update update, uint64_t killAt, bool torn, uint32_t seed) {
    pid_t child = fork();
    if (child == 0) {
      KillingFiles files(killAt, torn, seed);
      platform::SetFiles(&files);
      _exit(update() ? 0 : 3);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no child";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "child status " << status;
  }

  // The kill points of a run of writes: spread over all of them, at a
  // random place within each stretch, and once past the end.
  static std::vector<uint64_t> KillPoints(uint64_t total, uint32_t runs, std::mt19937& random) {
    std::vector<uint64_t> points;
    for (uint32_t run = 0; run < runs; ++run) {
      uint64_t from = 1 + run * total / runs, to = (run + 1) * total / runs;
      points.push_back(from + (to > from ? random() % (to - from + 1) : 0));
    }
    points.push_back(total + 1);
    return points;
  }

  std::string backup_;
};

// The starting file: records 0-115 written, 7, 50 and 99 released; 128
// records on disk.
void BuildStartingFile(uint64_t handle) {
  uint32_t number = 0;
  for (uint32_t i = 0; i < 116; ++i) {
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    ASSERT_EQ(SvcWriteRecord(handle, number, Pattern(number, 0).data()), 0u);
  }
  for (uint32_t free : {7u, 50u, 99u}) ASSERT_EQ(SvcReleaseRecord(handle, free), 0u);
}

// One batch in nested continuous mode: rewrites, releases, allocations
// from the free list and from a file that must grow.
bool Batch() {
  uint64_t handle = 0;
  if (SvcOpenRecordFile(PATHDATABASE, kName, "Crash", 0x023, 16, kSize, &handle) != 0) return false;
  bool ok = SvcBeginContinuousRecordMode(handle) == 0;
  for (uint32_t i = 0; ok && i < 116; i += 3) {
    if (i == 99) continue;
    ok = SvcWriteRecord(handle, i, Pattern(i, 1).data()) == 0;
  }
  ok = ok && SvcReleaseRecord(handle, 10) == 0 && SvcReleaseRecord(handle, 20) == 0;
  ok = ok && SvcBeginContinuousRecordMode(handle) == 0;
  for (uint32_t i = 0; ok && i < 10; ++i) {  // the ninth grows the file
    uint32_t number = 0;
    ok = SvcAllocateRecord(handle, &number) == 0 &&
         SvcWriteRecord(handle, number, Pattern(number, 2).data()) == 0;
  }
  ok = ok && SvcEndContinuousRecordMode(handle) == 0 && SvcEndContinuousRecordMode(handle) == 0;
  return SvcCloseRecordFile(handle) == 0 && ok;
}

TEST_F(RecordCrashTest, AKilledBatchLeavesEitherTheOldOrTheNewFile) {
  uint64_t handle = Open();
  BuildStartingFile(handle);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  Save();
  State before = Read();
  CheckConsistent(before, "before");
  ASSERT_EQ(before.extent, 128u);

  KillingFiles counting(0, false, 0);
  platform::SetFiles(&counting);
  ASSERT_TRUE(Batch());
  platform::SetFiles(nullptr);
  const uint64_t total = counting.writes();
  State after = Read();
  CheckConsistent(after, "after");
  ASSERT_FALSE(before == after);
  ASSERT_EQ(after.extent, 256u);  // the batch grew the file

  const uint32_t seed = 4711;
  std::mt19937 random(seed);
  uint32_t old = 0, whole = 0;
  for (uint64_t killAt : KillPoints(total, 60, random)) {
    bool torn = random() % 2;
    std::string context = "kill at write " + std::to_string(killAt) + " of " +
                          std::to_string(total) + (torn ? " (torn)" : "") + ", seed " +
                          std::to_string(seed);
    Restore();
    ASSERT_TRUE(RunChild(Batch, killAt, torn, random())) << context;
    State state = Read();
    EXPECT_FALSE(Exists(std::string(kName) + ".log")) << context;
    CheckConsistent(state, context);
    if (state == before)
      ++old;
    else if (state == after)
      ++whole;
    else
      ADD_FAILURE() << context << ": neither the old nor the new file: " << state.active << "/"
                    << state.free << "/" << state.head << "/" << state.extent << " old "
                    << before.active << "/" << before.free << "/" << before.head << "/"
                    << before.extent << " new " << after.active << "/" << after.free << "/"
                    << after.head << "/" << after.extent;
  }
  EXPECT_GT(old, 0u);
  EXPECT_GT(whole, 0u);
}

// Outside continuous mode there is no batch, but the counts and the free
// list still agree with the records after any kill. A killed process
// cannot tear one write of a local file, so these kills fall between writes.
bool Churn() {
  uint64_t handle = 0;
  if (SvcOpenRecordFile(PATHDATABASE, kName, "Crash", 0x023, 16, kSize, &handle) != 0) return false;
  std::mt19937 random(99);
  std::vector<uint32_t> live;
  bool ok = true;
  for (uint32_t step = 0; ok && step < 300; ++step) {
    if (live.empty() || random() % 3) {
      uint32_t number = 0;
      ok = SvcAllocateRecord(handle, &number) == 0 &&
           SvcWriteRecord(handle, number, Pattern(number, step).data()) == 0;
      live.push_back(number);
    } else {
      size_t pick = random() % live.size();
      ok = SvcReleaseRecord(handle, live[pick]) == 0;
      live.erase(live.begin() + pick);
    }
    if (step % 40 == 0) ok = ok && SvcFlushRecordCache(handle) == 0;
  }
  return SvcCloseRecordFile(handle) == 0 && ok;
}

TEST_F(RecordCrashTest, AKilledUpdateOutsideABatchLeavesConsistentCounts) {
  uint64_t handle = Open();
  BuildStartingFile(handle);
  ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  Save();
  KillingFiles counting(0, false, 0);
  platform::SetFiles(&counting);
  ASSERT_TRUE(Churn());
  platform::SetFiles(nullptr);
  const uint64_t total = counting.writes();

  std::mt19937 random(815);
  for (uint64_t killAt : KillPoints(total, 30, random)) {
    std::string context =
        "kill at write " + std::to_string(killAt) + " of " + std::to_string(total);
    Restore();
    ASSERT_TRUE(RunChild(Churn, killAt, false, 0)) << context;
    State state = Read();
    CheckConsistent(state, context);
    // The file goes on working: what was free is handed out before the tail.
    handle = Open();
    for (uint32_t i = 0; i < state.free; ++i) {
      uint32_t number = 0;
      ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u) << context;
      uint32_t mark = 0;
      memcpy(&mark, state.records.data() + static_cast<size_t>(number) * kSize, 4);
      EXPECT_EQ(mark, SYSREC_FREE_MARK) << context << " record " << number;
    }
    uint32_t number = 0;
    ASSERT_EQ(SvcAllocateRecord(handle, &number), 0u);
    EXPECT_EQ(number, state.active + state.free) << context;
    ASSERT_EQ(SvcCloseRecordFile(handle), 0u);
  }
}

}  // namespace

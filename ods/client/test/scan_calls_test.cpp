// The scan loop against scripted batches: which records reach the
// callback, which sub-requests go out, and what the call returns.
#include "ods/client/scan_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ods/client/task_calls.h"
#include "ods/test/support/ods_path.h"
#include "ods/test/support/ods_suite.h"

namespace {

constexpr uint64_t kScan = 0x2122232425262728ull;
constexpr uint32_t kFlags = 0x11;

struct Seen {
  std::vector<std::string> names;
  uint32_t stopAt = 0;  // the callback's result for the record of this number (1 = first)
  uint32_t result = 0;
  uint64_t connection = 0;  // when set, each record sends a phase on it first
};

uint32_t Collect(_tagDTBOBJECT* record, uintptr_t user) {
  Seen* seen = reinterpret_cast<Seen*>(user);
  if (seen->connection != 0 && EntOdsBackupEnd(seen->connection, 1) != 0) return 99;
  seen->names.push_back(record->name);
  return seen->names.size() == seen->stopAt ? seen->result : 0;
}

class OdsScanTest : public OdsSuite {
 protected:
  uint32_t Scan(Seen* seen) {
    return EntOdsScanObjects(connection_, kScan, kFlags, OdsPathOf(path_), Collect,
                             reinterpret_cast<uintptr_t>(seen));
  }
  // The sub-requests of the scan commands sent, in order.
  std::vector<uint32_t> SubRequests() const {
    std::vector<uint32_t> subRequests;
    for (const SentCommand& sent : ods_->Sent())
      if (sent.id == ODSCMD_SCAN) subRequests.push_back(sent.Word(48));
    return subRequests;
  }

  const std::vector<uint8_t> path_ = OdsTestPath("host");
};

TEST_F(OdsScanTest, ALastFirstBatchReachesTheCallbackThenTheScanEnds) {
  ods_->ScriptBatch(2, {"a", "bcd", "efgh"});
  Seen seen;
  EXPECT_EQ(Scan(&seen), 0u);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "bcd", "efgh"}));
  EXPECT_EQ(SubRequests(), (std::vector<uint32_t>{2, 4}));
  const std::vector<SentCommand> sent = ods_->Sent();
  for (const SentCommand& one : sent) {
    SCOPED_TRACE(one.Word(48));
    ASSERT_EQ(one.bytes.size(), 72 + path_.size());
    EXPECT_EQ(memcmp(one.bytes.data() + 72, path_.data(), path_.size()), 0);
    uint64_t scan = 0;
    memcpy(&scan, one.bytes.data() + 60, sizeof(scan));
    EXPECT_EQ(scan, kScan);
  }
  EXPECT_EQ(sent[0].Word(68), kFlags);
  EXPECT_EQ(sent[1].Word(68), 0u);
}

TEST_F(OdsScanTest, ACallbackResultStopsAfterItsRecordAndTheScanStillEnds) {
  ods_->ScriptBatch(0, {"a", "b", "c"});
  Seen seen;
  seen.stopAt = 2;
  seen.result = 7;
  EXPECT_EQ(Scan(&seen), 7u);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SubRequests(), (std::vector<uint32_t>{2, 4}));
}

TEST_F(OdsScanTest, ACallbackResultOf2EndsTheScanLikeTheLastBatch) {
  ods_->ScriptBatch(0, {"a", "b"});
  Seen seen;
  seen.stopAt = 1;
  seen.result = 2;
  EXPECT_EQ(Scan(&seen), 0u);
  EXPECT_EQ(seen.names, std::vector<std::string>{"a"});
  EXPECT_EQ(SubRequests(), (std::vector<uint32_t>{2, 4}));
}

TEST_F(OdsScanTest, AnEmptyBatchWithStatus0AsksForTheNext) {
  ods_->ScriptBatch(0, {});
  ods_->ScriptBatch(0, {"x"});
  ods_->ScriptBatch(2, {"y"});
  Seen seen;
  EXPECT_EQ(Scan(&seen), 0u);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(SubRequests(), (std::vector<uint32_t>{2, 3, 3, 4}));
}

// The callback's own commands use the connection; the records it has not
// seen yet stay intact in the block taken out of it.
TEST_F(OdsScanTest, TheCallbackMaySendCommandsOnTheConnection) {
  ods_->ScriptBatch(2, {"first", "second"});
  Seen seen;
  seen.connection = connection_;
  EXPECT_EQ(Scan(&seen), 0u);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(ods_->Commands(), (std::vector<uint32_t>{1, 5, 5, 1}));
}

TEST_F(OdsScanTest, AFailingBatchEndsTheScanWithItsStatus) {
  ods_->Script(ODSCMD_SCAN, {55, ScriptedOds::Batch({"a"}), -1});
  Seen seen;
  EXPECT_EQ(Scan(&seen), 55u);
  EXPECT_TRUE(seen.names.empty());
  EXPECT_EQ(SubRequests(), (std::vector<uint32_t>{2, 4}));
}

// Nothing of a batch that does not hold what it claims reaches the
// callback.
TEST_F(OdsScanTest, ACountOrARecordRunningPastTheReplyGives36) {
  const std::vector<uint8_t> two = ScriptedOds::Batch({"ab", "cd"});
  const int64_t oneRecord = 48 + 12 + 228;  // "ab" and its NUL end the record on 4
  const int64_t unpadded = 48 + 12 + 226;   // "a" and its NUL, padding missing
  struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    int64_t length;
  };
  const std::vector<Row> rows = {
      {"count beyond the records", ScriptedOds::Batch({"ab", "cd"}, 3), -1},
      {"second record without a name", two, oneRecord + 224},
      {"name without its NUL", two, oneRecord + 224 + 2},
      {"padding past the end", ScriptedOds::Batch({"a"}), unpadded},
      {"no room for the count", two, 58},
      {"fixed part cut", two, oneRecord + 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ods_->Clear();
    ods_->Script(ODSCMD_SCAN, {0, row.payload, row.length});
    Seen seen;
    EXPECT_EQ(Scan(&seen), 36u);
    EXPECT_TRUE(seen.names.empty());
    EXPECT_EQ(SubRequests(), (std::vector<uint32_t>{2, 4}));
  }
}

TEST_F(OdsScanTest, AMissingPathOrCallbackGives36AndSendsNothing) {
  EXPECT_EQ(EntOdsScanObjects(connection_, kScan, 0, nullptr, Collect, 0), 36u);
  EXPECT_EQ(EntOdsScanObjects(connection_, kScan, 0, OdsPathOf(path_), nullptr, 0), 36u);
  EXPECT_TRUE(ods_->Commands().empty());
}

}  // namespace

// The pieces backup manager against a real file index: the commit ids
// agreed at the open, the server's commits, its database ids on
// SEND_PIECES, the file decisions, the server's re-population of the
// index and the end of the data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/header/y_header_group_context.h"
#include "platform/machine.h"
#include "platform/test/support/free_space.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup++/util/util_wrappers.h"
#include "sup/config/path_map.h"
#include "sup/test/support/trace_capture.h"
#include "support/pieces_suite.h"

namespace {

using Record = YVamDatabase::YFileRecord;
using Commit = YVamDatabase::YCommitRecord;

// Overwrites four bytes in the machine's own byte order; the vector must already reach at + 4,
// since nothing is grown here.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  std::memcpy(&bytes[at], &value, sizeof value);
}

// A Windows metadata header of the size listing the paths (ASCII).
std::vector<uint8_t> HeaderBytes(const std::vector<std::string>& paths, uint64_t size = 10,
                                 uint32_t attributes = 0x20) {
  // The fixed part is 136 zero bytes, and the fields set below lie inside it; the paths are
  // appended after it.
  std::vector<uint8_t> bytes(136, 0);
  Put32(bytes, 0, VAM_FILE_METADATA_SIGNATURE_WINDOWS);
  Put32(bytes, 4, VAM_FILE_METADATA_MARKER_WINDOWS);
  std::memcpy(&bytes[20], &size, sizeof size);
  Put32(bytes, 28, attributes);
  Put32(bytes, 132, static_cast<uint32_t>(paths.size()));
  // Widens ASCII to two-byte little-endian units by adding a zero high byte, so it is not fit for
  // other characters.
  const auto units = [&bytes](const std::string& text) {
    for (char c : text) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(0);
    }
  };
  for (const std::string& path : paths) {
    units(path + "*");
    bytes.insert(bytes.end(), 4, 0);
  }
  units("\n\n");
  // The total length can be set only after the last byte is appended. For the single path C:\m1 it
  // is 136 + 12 for the path and its star + 4 zeros + 4 for the two newlines = 156.
  Put32(bytes, 16, static_cast<uint32_t>(bytes.size()));
  return bytes;
}

YVamHeader Header(const std::vector<std::string>& paths, uint64_t size = 10,
                  uint32_t attributes = 0x20) {
  const std::vector<uint8_t> bytes = HeaderBytes(paths, size, attributes);
  YVamHeader header;
  header.CopyAndResize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return header;
}

// Lays the texts end to end, each with its own terminating zero and no mark after the last: 300
// and md5 together take 8 bytes.
std::vector<uint8_t> Strings(const std::vector<std::string>& texts) {
  std::vector<uint8_t> bytes;
  for (const std::string& text : texts) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  return bytes;
}

class PiecesBackupManagerTest : public PiecesSuite {
 protected:
  void SetUp() override {
    PiecesSuite::SetUp();
    // Unchanged files may be skipped.
    record_ = TestRecord(1815, "Vol");
    record_->m_objectFlags = 0x20;
    object_ = std::make_shared<RoadObject>(root_, record_);
    WriteConfiguration("");
  }

  std::shared_ptr<YObjectInfo> record_;

  YVamDatabase& Index() { return *context_->m_fileIndex; }
  Commit Stored() {
    Commit record;
    // A missing row fails the test here but does not stop it; the caller then compares against a
    // default record.
    EXPECT_TRUE(Index().Find(record));
    return record;
  }
  // Writes the commit row of the context's index.
  void Seed(const TQ::YGuid& id, uint64_t server, uint64_t client) {
    // The arguments come server first, then client: Seed(id, 120, 100) describes a server that is
    // 20 sequences ahead of the client.
    Commit record;
    record.commitId = id;
    record.lastValidServerSequenceId = server;
    record.lastValidClientSequenceId = client;
    Index().Add(record);
  }
  // A context whose index holds what fill puts there, opened with id.
  TQ::YGuid OpenWith(const TQ::YGuid& id, const std::function<void()>& fill) {
    // Replaces the current context with a new one on a fresh index. The order counts: fill must
    // run before Initialize, because the open decides what to keep from the rows it finds, and the
    // header manager must be ready for the sequence id the open sets.
    Forget();
    context_ = std::make_shared<YObjectContext>(object_, &job_);
    job_.StoreObjectContext(context_);
    kept_ = true;
    FreshFileIndex(*context_);
    context_->m_headerManager.Initialize(context_.get());
    fill();
    return Pieces().Initialize(context_.get(), id);
  }
  void FileRows(const std::vector<uint64_t>& sequences) {
    for (uint64_t sequence : sequences) {
      Record record;
      // The path carries the sequence number, so the row for sequence 50 is C:\f50 and the rows
      // cannot collide.
      record.path = ("C:\\f" + std::to_string(sequence)).c_str();
      record.sequenceId = sequence;
      record.databaseId = 1;
      record.metadataHash = "h";
      Index().InsertToDisk(record);
    }
    Index().Sync();
  }
  uint64_t Count(const char* sql) {
    // Reads the first column of the first row without checking that there is one, so it suits
    // queries such as COUNT(*) that return a row in any case.
    TQ::YSqliteDb::YQuery query(Index(), sql);
    query.Step();
    return query.GetFieldValueDword64(0);
  }
  std::shared_ptr<YHeaderGroupContext> Group() {
    auto group = std::make_shared<YHeaderGroupContext>(context_.get());
    group->StartGroup();
    return group;
  }
  // An opened manager whose commit is established.
  YPiecesBackupManager& Established() {
    // The row bears the same id the open is given and nonzero sequence ids, which is what makes
    // the open accept it. Another call opens another context, so a manager reference from an
    // earlier call should not be used after it.
    OpenWith(TQ::YGuid(5, 5, 5, 5), [this] { Seed(TQ::YGuid(5, 5, 5, 5), 5, 5); });
    return Pieces();
  }
  static TestPiece Acknowledgement(uint32_t group, uint32_t databaseId) {
    TestPiece piece = TestPiece::End(9, group);
    // The flag is what makes the database id count; SendPiecesSetsDatabaseIdsOfCachedGroupsOnly
    // clears it to show that the id is then ignored.
    piece.header()->flags = VAM_PIECE_FLAG_DATABASE_ID;
    piece.header()->databaseId = databaseId;
    return piece;
  }
  Reply Records(uint32_t id, const std::vector<uint8_t>& records) {
    // The records start after eight zero bytes at the front of the command data. The handler then
    // runs on the same connection, and any id other than the hash command takes the metadata road.
    std::vector<uint8_t> data(8);
    data.insert(data.end(), records.begin(), records.end());
    return Command(id, data, [this, id] {
      if (id == VAMCMD_BACKUP_ADD_FILE_HASH) {
        TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_HASH> view{TQ::YConnection(connection_)};
        Pieces().AddFilesByHash(view);
      } else {
        TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA> view{TQ::YConnection(connection_)};
        Pieces().AddFilesByMetadata(view);
      }
    });
  }
  // One record of BACKUP_ADD_FILE_HASH, and one of ADD_FILE_METADATA.
  static std::vector<uint8_t> HashRecord(const std::string& path, const std::string& id) {
    // Five strings: the metadata size, two hash parts that are stored joined as md5sha, the path
    // and the database id.
    return Strings({"300", "md5", "sha", path, id});
  }
  static std::vector<uint8_t> MetadataRecord(const std::string& path, const std::string& id) {
    // The header's length field was set before the tail is added, so it covers the header alone.
    // For C:\m1 with id 5 the header is 156 bytes and the whole record 156 + 1 + 6 = 163.
    std::vector<uint8_t> bytes = HeaderBytes({path});
    bytes.push_back('|');
    const std::vector<uint8_t> strings = Strings({"a", "b", id});
    bytes.insert(bytes.end(), strings.begin(), strings.end());
    return bytes;
  }
  // The records, then the list's end.
  static std::vector<uint8_t> RecordList(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    // The lone zero stands where the next record would begin and reads as an empty string there.
    all.push_back(0);
    return all;
  }
  const _tagVAM_PIECE_INFO_STATS_HDR Statistics() {
    _tagVAM_PIECE_INFO_STATS_HDR stats;
    // Expects the statistics to be the first piece of the next reply. The at() call throws on an
    // empty reply, so a missing piece fails the test instead of reading past the vector.
    const std::vector<TestPiece> pieces = Get().Pieces();
    std::memcpy(&stats, pieces.at(0).bytes.data(), sizeof stats);
    return stats;
  }
};

// Each case starts from rows with sequences 50, 101 and 130. A row of 0 and 0 drops all three;
// server 120 with client 100 drops 101 and 130 and leaves one; equal ids of 100 keep all three,
// even those above 100. Without a commit row the files stay, but the open is not accepted.
TEST_F(PiecesBackupManagerTest, TheOpenContinuesOrDropsTheIndexByItsCommitRow) {
  const TQ::YGuid id(0x1001, 4, 4, 4);
  struct Case {
    const char* name;
    bool commitRow;
    uint64_t server, client;
    TQ::YGuid open;
    bool moved;
    bool accepted;
    uint64_t rowsLeft;
    uint64_t nextSequence;
    size_t warnings;
  } cases[] = {
      {"new index", false, 0, 0, TQ::YGuid(), false, false, 3, 2, 0},
      {"never committed", true, 0, 0, id, false, false, 0, 2, 0},
      {"unfinished", true, 120, 100, id, false, true, 1, 101, 0},
      {"moved", true, 100, 100, id, true, true, 3, 101, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfiguration(c.moved ? "[fileStores]\ntest index=C:\\App\\moved\\test index.db\n" : "");
    // Room to stay, none to move back to the database folder.
    FreeSpace free;
    free.Set((LibraryMachine::root() / "C").string(), 2 * FreeSpace::kGiB);
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "App" / "moved");
    // A database left by an earlier run would bring its own rows and commit into the moved case.
    std::filesystem::remove(LibraryMachine::root() / "C" / "App" / "moved" / "test index.db");
    // The job is shared by all the cases, so warnings of the previous one are drained before the
    // exact count below.
    while (job_.m_warningQueue.GetNextWarningPiece()) {
    }
    TraceCapture trace({CRITICAL});
    const TQ::YGuid reply = OpenWith(c.open, [&] {
      FileRows({50, 101, 130});
      if (c.commitRow) Seed(id, c.server, c.client);
    });
    // A null reply tells the server that its commit id was not accepted.
    EXPECT_EQ(reply.IsNull(), !c.accepted);
    EXPECT_EQ(Pieces().IsCommitEstablished(), c.accepted);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM file_info"), c.rowsLeft);
    // Numbering goes on one past the client's stored id, 100 + 1 = 101; without an accepted commit
    // the first increment gives 2.
    EXPECT_EQ(context_->m_headerManager.IncrementSequenceId(), c.nextSequence);
    EXPECT_EQ(job_.m_warningQueue.GetWarningCount(), c.warnings);
    if (c.warnings) {
      auto warning = job_.m_warningQueue.GetNextWarningPiece();
      EXPECT_EQ(warning->messageNumber, 5144u);
      // The warning names the folder, not the database file in it.
      EXPECT_STREQ(warning->text, "C:\\App\\moved");
    }
    if (!c.commitRow) {
      // The open itself writes the missing row: a new id with both sequences at 0, the state that
      // the never committed case starts from.
      const Commit fresh = Stored();
      EXPECT_FALSE(fresh.commitId.IsNull());
      EXPECT_EQ(fresh.lastValidServerSequenceId, 0u);
      EXPECT_EQ(fresh.lastValidClientSequenceId, 0u);
    }
    if (std::string(c.name) == "unfinished") {
      EXPECT_TRUE(trace.Contains(
          "Last backup did not finish properly, cleaning all sequences above or equal to 100 "
          "server sequence id was 120"));
      // The server's id has been brought down from 120 to the client's 100, so the row no longer
      // describes an unfinished backup.
      EXPECT_EQ(Stored().lastValidServerSequenceId, 100u);
    }
  }
  WriteConfiguration("");
}

TEST_F(PiecesBackupManagerTest, TheDataThreadWaitsForTheFirstCommitWhichStartsANewSession) {
  // A null id on an empty index leaves the commit unestablished, which is what the data thread has
  // to wait on.
  OpenWith(TQ::YGuid(), [] {});
  const uint64_t before = Pieces().GetSessionTime();
  auto waiting = std::async(std::launch::async, [this] { Pieces().WaitForCommit(); });
  // The commit is sent only once the other thread is seen waiting; otherwise the wait could start
  // after the commit and prove nothing about being woken.
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Store().GetFreeWaitCount() == 1; }));
  Pieces().Commit(TQ::YGuid(0x1001, 8, 8, 8), 77);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Commit record = Stored();
  EXPECT_EQ(record.commitId.GetString(), TQ::YGuid(0x1001, 8, 8, 8).GetString());
  // The 77 passed in is not kept: the commit that establishes the index starts both sequences at
  // 1.
  EXPECT_EQ(record.lastValidServerSequenceId, 1u);
  EXPECT_EQ(record.lastValidClientSequenceId, 1u);
  EXPECT_GE(Pieces().GetSessionTime(), before + 1);
}

TEST_F(PiecesBackupManagerTest, CommitsKeepTheWholeIdAndMoveAcknowledgedRowsToDisk) {
  YPiecesBackupManager& pieces = Established();
  // Cut to 32 bits this would be 5, the very value Established seeds, so a truncated id would show
  // up as no change at all.
  const uint64_t big = (uint64_t{1} << 32) + 5;
  pieces.Commit(TQ::YGuid(5, 5, 5, 5), big);
  EXPECT_EQ(Stored().lastValidClientSequenceId, big);
  pieces.Commit(TQ::YGuid(5, 5, 5, 5), 0);
  EXPECT_EQ(Stored().lastValidClientSequenceId, big) << "0 keeps the stored id";

  Record acknowledged;
  acknowledged.path = "C:\\acked";
  acknowledged.databaseId = 7;
  Record waiting;
  waiting.path = "C:\\waiting";
  // Both rows start in memory; they differ in that one has a database id from the server, 7, and
  // the other has none.
  Index().Update(acknowledged);
  Index().Update(waiting);
  pieces.Commit(TQ::YGuid(5, 5, 5, 5), big);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM file_info WHERE path = 'C:\\acked'"), 1u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM temp_file_info WHERE path = 'C:\\waiting'"), 1u);
  // Together with the line before, this shows that the acknowledged row was moved, not copied: the
  // waiting row is the sole one left in the temporary table.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM temp_file_info"), 1u);

  // The next open matches the whole id.
  Index().Add(Commit{TQ::YGuid(5, 5, 5, 5), big, big});
  // Holding the index here keeps it alive through Forget. OpenWith cannot be used for this step,
  // as it would put a fresh index in its place.
  auto index = context_->m_fileIndex;
  Forget();
  context_ = std::make_shared<YObjectContext>(object_, &job_);
  job_.StoreObjectContext(context_);
  kept_ = true;
  context_->m_fileIndex = index;
  context_->m_headerManager.Initialize(context_.get());
  EXPECT_FALSE(Pieces().Initialize(context_.get(), TQ::YGuid(5, 5, 5, 5)).IsNull());
  // The next number is 4294967302, so the counter too must hold more than 32 bits.
  EXPECT_EQ(context_->m_headerManager.IncrementSequenceId(), big + 1);
}

TEST_F(PiecesBackupManagerTest, SendPiecesSetsDatabaseIdsOfCachedGroupsOnly) {
  YPiecesBackupManager& pieces = Established();
  const auto group = Group();
  // Decision 1 marks a new file, and its group goes into the cache under the group id read next.
  // The index row exists from now on with database id 0 until an acknowledgement sets it.
  ASSERT_EQ(pieces.ProcessFile(group, Header({"C:\\new.txt"}), 3), 1u);
  const uint32_t cached = group->GetGroupId();
  const auto databaseId = [this] {
    Record record;
    EXPECT_TRUE(Index().Find("C:\\new.txt", record));
    return record.databaseId;
  };
  TestPiece shortPiece = Acknowledgement(cached, 40);
  shortPiece.bytes.resize(40);
  // The size field is made to agree with the shortened bytes, so that the piece is refused for
  // being too short and not for a mismatch.
  shortPiece.header()->size = 40;
  TestPiece empty = Acknowledgement(cached, 41);
  // A piece of size 0 gives no step to the piece after it.
  empty.header()->size = 0;
  TestPiece past = Acknowledgement(cached, 42);
  past.header()->size = 4000;
  struct Malformed {
    const char* name;
    TestPiece piece;
  } malformed[] = {{"40 bytes", shortPiece}, {"size 0", empty}, {"past the packet", past}};
  for (const Malformed& m : malformed) {
    SCOPED_TRACE(m.name);
    // A valid acknowledgement goes first. Its id 9 must not reach the index, which shows that the
    // whole packet is checked before any piece of it is applied.
    EXPECT_EQ(Send({Acknowledgement(cached, 9), m.piece}).status, 36u);
    EXPECT_EQ(databaseId(), 0u) << "nothing applied";
    EXPECT_EQ(pieces.GetFileKeyCacheSize(), 1u);
  }

  TraceCapture trace({CRITICAL, VAM_PIECES});
  TestPiece unflagged = Acknowledgement(cached, 99);
  // Sent ahead of the valid piece for the same group: had it been applied, the id would be 99 and
  // the group already evicted when 77 arrives.
  unflagged.header()->flags = 0;
  const Reply reply = Send({unflagged, Acknowledgement(0xFFFFFFFF, 11), Acknowledgement(12345, 12),
                            Acknowledgement(cached, 77)});
  // The unknown group ids cost a trace line each but do not fail the request, and the piece after
  // them is still applied.
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.Length(), 48u);
  EXPECT_EQ(databaseId(), 77u);
  EXPECT_EQ(pieces.GetFileKeyCacheSize(), 0u) << "evicted";
  EXPECT_TRUE(trace.Contains(
      "Ignoring NULLID group id lookup in cache (xml object), KTS supplied database_id: 11"));
  EXPECT_TRUE(
      trace.Contains("Non-fatal: group id not found in cache. Agent DB<>KTS DB id will "
                     "be out of sync.  GroupId: 12345 KTS supplied database_id: 12"));

  // A cached file the index lost: 5141, and the pieces after it wait.
  const auto first = Group();
  const auto second = Group();
  pieces.ProcessFile(first, Header({"C:\\a"}), 4);
  pieces.ProcessFile(second, Header({"C:\\b"}), 5);
  // Empties the index but not the cache, so the groups are found while their files are not.
  YVamDatabaseProcedures::RemoveAllRecords(context_.get());
  EXPECT_EQ(
      Send({Acknowledgement(first->GetGroupId(), 1), Acknowledgement(second->GetGroupId(), 2)})
          .status,
      5141u);
  // Even the group that raised the error stays cached, and the one behind it was not reached.
  EXPECT_EQ(pieces.GetFileKeyCacheSize(), 2u);
}

// The decisions are 0 for unchanged, 1 for new, 2 for changed and 3 for a file already recorded in
// this session; CheckFileInSession adds 4 for a path not recorded in it.
TEST_F(PiecesBackupManagerTest, TheDecisionComparesSizeHashAndSession) {
  YPiecesBackupManager& pieces = Established();
  const uint64_t session = pieces.GetSessionTime();
  const YVamHeader header = Header({"C:\\same.txt"}, 100);
  // Built from the very header that is processed below, so the stored hash and size match it
  // unless a case alters them.
  const Record built = YPiecesBackupManager::BuildFileRecord(session, 1, header);
  EXPECT_EQ(built.metadataHash.size(), 72u);
  EXPECT_EQ(built.metadataSize, header.Size());
  struct Case {
    const char* name;
    uint64_t storedSession;
    bool sameHash;
    uint32_t flags;
    uint32_t decision;
  } cases[] = {
      {"unchanged", session - 5, true, 0x20, 0},
      {"no skipping", session - 5, true, 0, 2},
      {"changed", session - 5, false, 0x20, 2},
      {"this session", session, false, 0x20, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_->m_objectFlags = c.flags;
    // ProcessFile records the file under the current session, so each case has to put the stored
    // row back; otherwise the cases after the first would all give 3.
    Record stored = built;
    stored.backupSessionTime = c.storedSession;
    stored.databaseId = 31;
    if (!c.sameHash) stored.metadataHash = "other";
    Index().Update(stored);
    const auto group = Group();
    EXPECT_EQ(pieces.ProcessFile(group, header, 8), c.decision);
    // Just a changed file hands its existing database id, 31, to the group; the other decisions
    // leave the group at 0.
    EXPECT_EQ(group->GetDatabaseId(), c.decision == 2 ? 31u : 0u);
    EXPECT_EQ(pieces.CheckFileInSession("C:\\same.txt"), 3u) << "recorded in this session";
  }
  record_->m_objectFlags = 0x20;
  EXPECT_EQ(pieces.CheckFileInSession("C:\\elsewhere"), 4u);

  // A new file with two paths.
  const auto group = Group();
  EXPECT_EQ(pieces.ProcessFile(group, Header({"C:\\n1", "C:\\n2"}, 5), 9), 1u);
  // One entry for the group, however many paths its file has; the cases above left none in the
  // cache.
  EXPECT_EQ(pieces.GetFileKeyCacheSize(), 1u);
  const _tagVAM_PIECE_INFO_STATS_HDR stats = Statistics();
  EXPECT_EQ(Value(stats.newFiles), 1u);
  EXPECT_EQ(Value(stats.multiPathFiles), 1u);
  EXPECT_EQ(Value(stats.unchangedFiles), 1u);
  // Counted are the decisions 0, 2 and 2 from the table and the 1 just above, which makes 4.
  EXPECT_EQ(Value(stats.processedFiles), 4u) << "3 counts nothing";

  // A failed file leaves the cache and the index.
  Record old;
  old.path = "C:\\failed";
  old.databaseId = 2;
  Index().InsertToDisk(old);
  Index().Sync();
  // The two arguments act separately here: the group id evicts the cached new file, while the path
  // names another file's row to be removed from the index.
  pieces.SignalFileError(group->GetGroupId(), "C:\\failed");
  EXPECT_EQ(pieces.GetFileKeyCacheSize(), 0u);
  YVamDatabaseProcedures::SyncDatabase(context_.get());
  Record gone;
  EXPECT_FALSE(Index().Find("C:\\failed", gone));
}

TEST_F(PiecesBackupManagerTest, AddFileHashNumbersTheRecordsOrStoresNothing) {
  // With the rebuild table switched off, the records go straight to file_info, where the row
  // counts below look for them.
  WriteConfiguration("[configuration]\nInMemoryDatabaseRebuilds=no\n");
  Established();
  const auto record = HashRecord;
  const auto join = RecordList;
  // The byte 0xff cannot occur in UTF-8, so the middle record is skipped while its neighbours are
  // still stored.
  const Reply good = Records(
      VAMCMD_BACKUP_ADD_FILE_HASH,
      join({record("C:\\one", "41"), record("C:\\bad\xff", "42"), record("C:\\two", "43")}));
  EXPECT_EQ(good.status, 0u);
  Record one, two, bad;
  ASSERT_TRUE(Index().Find("C:\\one", one));
  ASSERT_TRUE(Index().Find("C:\\two", two));
  EXPECT_FALSE(Index().Find("C:\\bad\xff", bad));
  EXPECT_EQ(one.sequenceId, 0u);
  EXPECT_EQ(two.sequenceId, 1u) << "the skipped record took no id";
  EXPECT_EQ(one.metadataSize, 300u);
  EXPECT_EQ(one.databaseId, 41u);
  EXPECT_EQ(std::string(one.metadataHash.c_str()), "md5sha");
  EXPECT_EQ(one.backupSessionTime, Pieces().GetSessionTime());

  // Without the last zero, and with no list end behind it, the final string runs to the end of the
  // command.
  std::vector<uint8_t> unterminated = record("C:\\cut", "1");
  unterminated.pop_back();
  const struct {
    const char* name;
    std::vector<uint8_t> records;
    uint32_t status;
  } rows[] = {
      {"no fifth string",
       join({record("C:\\kept?", "1"), Strings({"300", "md5", "sha", "C:\\short", ""})}), 0},
      {"bad number", join({record("C:\\kept?", "1"), record("C:\\x", "many")}), 0},
      {"past the command", unterminated, 36},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // In the first two rows a good record comes ahead of the broken one, so an unchanged count
    // shows that the good one was taken back as well.
    const uint64_t before = Count("SELECT COUNT(*) FROM file_info");
    const Reply reply = Records(VAMCMD_BACKUP_ADD_FILE_HASH, row.records);
    // A status of 0 in the table means that the row checks the rollback alone.
    if (row.status) EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM file_info"), before) << "rolled back";
  }
  WriteConfiguration("");
}

TEST_F(PiecesBackupManagerTest, AddFileMetadataStoresSequenceOneOrNothing) {
  WriteConfiguration("[configuration]\nInMemoryDatabaseRebuilds=no\n");
  Established();
  const auto record = MetadataRecord;
  std::vector<uint8_t> list = record("C:\\m1", "5");
  const std::vector<uint8_t> second = record("C:\\m2", "6");
  list.insert(list.end(), second.begin(), second.end());
  list.push_back(0);
  EXPECT_EQ(Records(VAMCMD_BACKUP_ADD_FILE_METADATA, list).status, 0u);
  for (const char* path : {"C:\\m1", "C:\\m2"}) {
    Record stored;
    ASSERT_TRUE(Index().Find(path, stored)) << path;
    // Both records get the same sequence 1, unlike the hash road, which numbers its records from 0
    // upwards.
    EXPECT_EQ(stored.sequenceId, 1u);
    EXPECT_EQ(std::string(stored.metadataHash.c_str()), "ab");
    // The stored size is that of the header alone, 156 bytes here, without the separator and the
    // three strings behind it.
    EXPECT_EQ(stored.metadataSize, HeaderBytes({path}).size());
  }
  // A header that claims more than the command holds.
  std::vector<uint8_t> past = record("C:\\m3", "7");
  // Offset 16 holds the header's length; 5000 is far more than the 163 bytes this record really
  // has.
  Put32(past, 16, 5000);
  TraceCapture trace({CRITICAL});
  EXPECT_EQ(Records(VAMCMD_BACKUP_ADD_FILE_METADATA, past).status, 36u);
  EXPECT_TRUE(trace.Contains("Failed to add file "));
  Record none;
  EXPECT_FALSE(Index().Find("C:\\m3", none));
  WriteConfiguration("");
}

// With "InMemoryDatabaseRebuilds" at its default the records go through the
// rebuild table, whose making a rolled-back request takes back with it.
TEST_F(PiecesBackupManagerTest, ARolledBackRepopulationLeavesTheIndexSyncing) {
  // A good record, then a header that claims more than the command holds.
  std::vector<uint8_t> past = MetadataRecord("C:\\gone", "1");
  std::vector<uint8_t> cut = MetadataRecord("C:\\cut", "7");
  Put32(cut, 16, 5000);
  past.insert(past.end(), cut.begin(), cut.end());
  const struct {
    const char* name;
    uint32_t command;
    std::vector<uint8_t> rolledBack, kept;
  } rows[] = {
      {"hash, an incomplete record", VAMCMD_BACKUP_ADD_FILE_HASH,
       RecordList({HashRecord("C:\\gone", "1"), Strings({"300", "md5", "sha", "C:\\cut", ""})}),
       RecordList({HashRecord("C:\\kept", "2")})},
      {"metadata past the command", VAMCMD_BACKUP_ADD_FILE_METADATA, past,
       RecordList({MetadataRecord("C:\\kept", "2")})},
  };
  // A commit between the two requests, or the next request at once.
  for (const auto& row : rows)
    for (bool syncBetween : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (syncBetween ? ", sync between" : ", no sync"));
      // Each of the four rounds gets a fresh index, so neither the rebuild table nor the rows of
      // one round can help the next.
      Established();
      Records(row.command, row.rolledBack);
      // The sync must cope with a rebuild table that the rollback has removed; if the index still
      // counted on it, this would throw.
      if (syncBetween) EXPECT_NO_THROW(Index().Sync());
      // The second request has to make the rebuild table anew, whether or not a sync came between.
      ASSERT_EQ(Records(row.command, row.kept).status, 0u);
      EXPECT_NO_THROW(Index().Sync());
      EXPECT_EQ(Count("SELECT COUNT(*) FROM file_info WHERE path = 'C:\\kept'"), 1u);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM file_info WHERE path = 'C:\\gone'"), 0u);
    }
}

TEST_F(PiecesBackupManagerTest, TheEndOfTheDataReportsRemovedFilesThenStatisticsThen5118) {
  YPiecesBackupManager& pieces = Established();
  Record gone;
  gone.path = "C:\\gone";
  // A session time of 1 is older than the session just opened, and nothing processes the file
  // again, so the end of the data takes it for removed.
  gone.backupSessionTime = 1;
  gone.databaseId = 3;
  Index().InsertToDisk(gone);
  Index().Sync();
  pieces.Flush();
  pieces.Finalize(42);
  // Finalize stores the id it is given as the last valid server sequence.
  EXPECT_EQ(Stored().lastValidServerSequenceId, 42u);
  std::vector<uint32_t> types;
  // Bounded, so that a manager that does not report its end with 5118 fails the comparison below
  // instead of looping forever.
  for (int round = 0; round < 5; ++round) {
    const Reply reply = Get();
    if (reply.status != 0) {
      EXPECT_EQ(reply.status, 5118u);
      break;
    }
    for (const TestPiece& piece : reply.Pieces()) types.push_back(Value(piece.header()->type));
  }
  // The first reply's statistics piece, the removed file, the final one.
  EXPECT_EQ(types,
            (std::vector<uint32_t>{VAM_PIECE_TYPE_INFO_STATS, VAM_PIECE_TYPE_INFO_FILE_REMOVED,
                                   VAM_PIECE_TYPE_INFO_STATS}));

  // A cancelled object's flush neither waits nor syncs.
  YPiecesBackupManager& cancelled = Established();
  // A row with a database id is what a sync would move into file_info, so the count of 0 at the
  // end shows that none ran.
  Record acknowledged;
  acknowledged.path = "C:\\acked";
  acknowledged.databaseId = 7;
  Index().Update(acknowledged);
  cancelled.Cancel();
  const TQ::YError error = Thrown([&] { cancelled.Flush(); });
  EXPECT_EQ(error.GetCcode(), 66u);
  EXPECT_EQ(std::string(error.GetInfo().GetString().c_str()),
            "Pieces queue was cancelled during flush");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM file_info"), 0u) << "unsynced";
}

// The database folder on the host root Z:, C: and D: fixed.
class PiecesWatchdogTest : public PiecesBackupManagerTest {
 protected:
  void SetUp() override {
    PiecesBackupManagerTest::SetUp();
    const std::filesystem::path root = LibraryMachine::root();
    // Folders left by an earlier test would already hold an index at the places the watchdog moves
    // to.
    for (const char* dir : {"C", "D"})
      std::filesystem::remove_all(root / dir / (Product() + " Database"));
    std::filesystem::remove_all(root / "zdb");
    std::filesystem::create_directories(root / "zdb");
    std::filesystem::create_directories(root / "D");
    MachineIni("C=C\nD=D\n");
    std::string folder = "Z:" + root.string() + "/zdb";
    // The host path uses forward slashes, while the path map is given a Windows path on Z:.
    for (char& c : folder)
      if (c == '/') c = '\\';
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, folder.c_str()), 0u);
    // Enough for the index to stay at first. D: has more room than C:, 20 GiB against 10, which
    // makes it the first place to move to.
    free_.Set("/", 2 * FreeSpace::kGiB);
    free_.Set((root / "C").string(), 10 * FreeSpace::kGiB);
    free_.Set((root / "D").string(), 20 * FreeSpace::kGiB);
  }
  void TearDown() override {
    PiecesBackupManagerTest::TearDown();
    // Takes D: away again, so that later tests find the machine with C: alone.
    MachineIni("C=C\n");
  }
  static void MachineIni(const char* drives) {
    std::ofstream(LibraryMachine::root() / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\n"
        << drives;
    // The file is rewritten as a whole and then reloaded; without the reload the drives read
    // earlier would stay in force.
    platform::ReloadMachine();
  }
  static std::string Product() { return TQ::YUtil::ExpandMacros("$product$").c_str(); }

  FreeSpace free_;
};

TEST_F(PiecesWatchdogTest, AMoveOffAFullVolumeQueuesOneWarningPerJob) {
  YPiecesBackupManager& pieces = Established();
  Record pending;
  pending.path = "C:\\pending";
  // Added without a database id and not synced, so the row is still in memory when the index
  // moves.
  Index().Add(pending);
  pieces.WatchdogCheck();
  EXPECT_EQ(job_.m_warningQueue.GetWarningCount(), 0u) << "2 GiB free: the index stays";

  // The move is set off by the drop from 2 GiB to 512 MiB on the volume that holds the index.
  free_.Set("/", 512 * FreeSpace::kMiB);
  pieces.WatchdogCheck();
  const std::string folder = "D:\\" + Product() + " Database";
  EXPECT_EQ(std::string(Index().GetPath().c_str()), folder + "\\test index.db");
  Record found;
  EXPECT_TRUE(Index().Find("C:\\pending", found)) << "the memory rows moved with it";
  // D: runs short too: the index moves on to C:, but the job has its
  // warning.
  free_.Set((LibraryMachine::root() / "D").string(), 512 * FreeSpace::kMiB);
  pieces.WatchdogCheck();
  // With Z: and D: both down to 512 MiB, C: with its 10 GiB is the one drive left with room.
  EXPECT_EQ(Index().GetPath().c_str()[0], 'C');
  ASSERT_EQ(job_.m_warningQueue.GetWarningCount(), 1u);
  auto warning = job_.m_warningQueue.GetNextWarningPiece();
  EXPECT_EQ(warning->messageNumber, 5144u);
  // The single warning is from the first move and names the folder on D:, although the index now
  // lies on C:.
  EXPECT_EQ(std::string(warning->text), folder);
}

}  // namespace

// The peer's restore road against the scripted volume agent: the pieces
// that reach the agent and their order, the rename option, crafted
// pieces, and what the agent's replies and close tell the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ods++/test/support/vam_job_suite.h"
#include "ods++/test/support/vam_piece_bytes.h"
#include "peer/peer_restore.h"
#include "sup++/codec/y_kts_hash.h"

namespace {

const _tagVAM_PIECE_HDR& Header(const std::vector<uint8_t>& piece) {
  return *reinterpret_cast<const _tagVAM_PIECE_HDR*>(piece.data());
}

uint32_t Word(const std::vector<uint8_t>& piece, size_t offset) {
  uint32_t word = 0;
  if (offset + sizeof word <= piece.size()) memcpy(&word, piece.data() + offset, sizeof word);
  return word;
}

std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Hash(const std::string& text) {
  return TQ::YKtsHash::KtsHash(text.data(), static_cast<uint32_t>(text.size())).c_str();
}

class PeerRestoreSendTest : public VamJobSuite {
 protected:
  uint32_t Send(const PeerRestoreObject& object, const std::string& from = "",
                const std::string& to = "") {
    return PeerRestoreSend(*job_, path_, object, from, to, &result_);
  }
  // The pieces the agent received, the finalize piece last.
  std::vector<std::vector<uint8_t>> Received() const { return agent_->ReceivedPieces(); }

  const DTB::YEntPath path_{TQ::YString("%Network%\\H1\\C:")};
  PeerRestoreResult result_;
};

// The object XML goes first as a stream of its own, NUL included; each
// file's streams follow in order, its group started by its first piece and
// closed by its last stream's end; data held in a content file arrives as
// the file held it; the finalize piece comes last.
TEST_F(PeerRestoreSendTest, TheObjectXmlAndEachFilesStreamsArriveInOrder) {
  const auto content = LibraryMachine::root() / "content";
  std::ofstream(content, std::ios::binary) << "stored bytes";
  PeerRestoreObject object;
  object.objectXml = "<Object/>";
  PeerRestoreFile first;
  first.databaseId = 7;
  first.streams.push_back(PeerRestoreMetadataStream(Text("header")));
  PeerRestoreStream data;
  data.dataType = VAM_DATA_TYPE_WINDOWS_WIN32_STREAM;
  data.streamType = 1;
  data.length = 15;
  data.data.push_back({Hash("stored bytes"), content.string(), {}});
  data.data.push_back({"", "", Text("abc")});
  first.streams.push_back(data);
  PeerRestoreFile second;
  second.streams.push_back(PeerRestoreMetadataStream(Text("h2")));
  PeerRestoreStream named;
  named.dataType = VAM_DATA_TYPE_WINDOWS_WIN32_STREAM;
  named.streamType = 4;
  named.name = ":s1:$DATA";
  second.streams.push_back(named);
  object.files = {first, second};

  ASSERT_EQ(Send(object), 0u);
  const auto pieces = Received();
  struct Row {
    uint32_t type, dataType, streamType, flags;
  };
  const Row rows[] = {
      {VAM_PIECE_TYPE_DATA_BEGIN, 0, 1, VAM_PIECE_FLAG_GROUP_START},
      {VAM_PIECE_TYPE_DATA_DATA, 0, 1, 0},
      {VAM_PIECE_TYPE_DATA_END, 0, 1, VAM_PIECE_FLAG_LAST_STREAM},
      {VAM_PIECE_TYPE_DATA_BEGIN, 3, 0, VAM_PIECE_FLAG_GROUP_START},
      {VAM_PIECE_TYPE_DATA_DATA, 3, 0, 0},
      {VAM_PIECE_TYPE_DATA_END, 3, 0, 0},
      {VAM_PIECE_TYPE_DATA_BEGIN, 1, 1, 0},
      {VAM_PIECE_TYPE_DATA_DATA, 1, 1, 0},
      {VAM_PIECE_TYPE_DATA_DATA, 1, 1, 0},
      {VAM_PIECE_TYPE_DATA_END, 1, 1, VAM_PIECE_FLAG_LAST_STREAM},
      {VAM_PIECE_TYPE_DATA_BEGIN, 3, 0, VAM_PIECE_FLAG_GROUP_START},
      {VAM_PIECE_TYPE_DATA_DATA, 3, 0, 0},
      {VAM_PIECE_TYPE_DATA_END, 3, 0, 0},
      {VAM_PIECE_TYPE_DATA_BEGIN, 1, 4, 0},
      {VAM_PIECE_TYPE_DATA_END, 1, 4, VAM_PIECE_FLAG_LAST_STREAM},
      {VAM_PIECE_TYPE_FINALIZE, 0, 0xFFFFFFFF, 0},
  };
  ASSERT_EQ(pieces.size(), std::size(rows));
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    const _tagVAM_PIECE_HDR& header = Header(pieces[i]);
    EXPECT_EQ(header.type, rows[i].type);
    EXPECT_EQ(header.size, pieces[i].size());
    if (rows[i].type == VAM_PIECE_TYPE_FINALIZE) continue;
    EXPECT_EQ(header.dataType, rows[i].dataType);
    EXPECT_EQ(header.streamType, rows[i].streamType);
    EXPECT_EQ(header.flags, rows[i].flags);
  }
  // Three groups, one per stream set.
  EXPECT_NE(Header(pieces[0]).groupId, Header(pieces[3]).groupId);
  EXPECT_EQ(Header(pieces[3]).groupId, Header(pieces[9]).groupId);
  EXPECT_NE(Header(pieces[9]).groupId, Header(pieces[10]).groupId);
  EXPECT_EQ(Header(pieces[3]).databaseId, 7u);
  // The XML with its NUL.
  EXPECT_EQ(Word(pieces[1], 76), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pieces[1][154])), "<Object/>");
  // The data stream's length, and its data from the content file.
  uint64_t length = 0;
  memcpy(&length, &pieces[6][76], sizeof length);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pieces[7][154]), Word(pieces[7], 76)),
            "stored bytes");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pieces[8][154]), Word(pieces[8], 76)),
            "abc");
  // The named stream's name, with its NUL.
  EXPECT_EQ(Word(pieces[13], 84), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pieces[13][88])), ":s1:$DATA");
  EXPECT_EQ(agent_->Last(VAMCMD_RESTORE_OBJECT_CLOSE).Word(48), 0x400u);
}

// A rename goes into the open's options as a folder rename; without one
// the options carry none.
TEST_F(PeerRestoreSendTest, ARenameTravelsAsAFolderRenameOption) {
  struct Row {
    std::string from, to;
    std::string expected;
  } rows[] = {
      {"", "", ""},
      {"C:\\data\\", "D:\\r",
       "<Option Type=\"RenamePath\" Source=\"C:\\data\\\" Target=\"D:\\r\" isFolder=\"1\" />"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to);
    agent_->Clear();
    ASSERT_EQ(Send(PeerRestoreObject(), row.from, row.to), 0u);
    const SentCommand& open = agent_->Last(VAMCMD_RESTORE_OBJECT_OPEN);
    const std::string options(open.As<_tagSVC_VAM_RESTORE_OBJECT_OPEN>()->request.xml);
    if (row.expected.empty())
      EXPECT_EQ(options.find("RenamePath"), std::string::npos) << options;
    else
      EXPECT_NE(options.find(row.expected), std::string::npos) << options;
    // No object XML, no file: the finalize piece alone.
    ASSERT_EQ(Received().size(), 1u);
  }
}

// A crafted piece keeps its type, size and body; the stream gives it its
// group, sub-group, data and stream types and the next sequence id.
TEST_F(PeerRestoreSendTest, ACraftedPieceTakesTheStreamsWordsAndKeepsItsBody) {
  PeerRestoreFile file;
  file.streams.push_back(PeerRestoreMetadataStream(Text("header")));
  std::vector<uint8_t> past = DataPiece(VAM_PIECE_TYPE_DATA_DATA, 1000, 160);
  file.streams.back().raw.push_back(past);
  PeerRestoreObject object;
  object.files = {file};
  ASSERT_EQ(Send(object), 0u);
  const auto pieces = Received();
  ASSERT_EQ(pieces.size(), 5u);
  const _tagVAM_PIECE_HDR& begin = Header(pieces[0]);
  const _tagVAM_PIECE_HDR& crafted = Header(pieces[2]);
  EXPECT_EQ(crafted.type, uint32_t{VAM_PIECE_TYPE_DATA_DATA});
  EXPECT_EQ(crafted.size, 160u);
  EXPECT_EQ(Word(pieces[2], 76), 1000u);
  EXPECT_EQ(crafted.groupId, begin.groupId);
  EXPECT_EQ(crafted.subGroupId, begin.subGroupId);
  EXPECT_EQ(crafted.dataType, uint32_t{VAM_DATA_TYPE_FILE});
  EXPECT_EQ(crafted.sequenceId, Header(pieces[1]).sequenceId + 1);
  EXPECT_EQ(Header(pieces[3]).sequenceId, crafted.sequenceId + 1);
}

// The agent's file errors, warnings and statistics, and the close flags.
TEST_F(PeerRestoreSendTest, TheAgentsReportsAndTheCloseFlagsReachTheResult) {
  std::vector<uint8_t> error = Piece(VAM_PIECE_TYPE_INFO_FILE_ERROR, 341 + 8);
  const uint32_t status = 36;
  memcpy(&error[76], &status, sizeof status);
  memcpy(&error[340], "C:\\x\\y", 7);
  std::vector<uint8_t> warning = Piece(VAM_PIECE_TYPE_INFO_WARNING, 336);
  const uint32_t message = 12023;
  memcpy(&warning[76], &message, sizeof message);
  memcpy(&warning[80], "V:", 3);
  _tagVAM_PIECE_INFO_STATS_HDR stats{};
  stats.header.type = VAM_PIECE_TYPE_INFO_STATS;
  stats.header.size = sizeof stats;
  stats.processedFiles = 3;
  stats.processedBytes = 4096;
  stats.failedFiles = 1;
  agent_->ScriptPieces({Pieces({error, warning, BytesOf(stats)})});
  const uint32_t flags = 2;
  agent_->Script(VAMCMD_RESTORE_OBJECT_CLOSE, {0, BytesOf(flags), -1});

  ASSERT_EQ(Send(PeerRestoreObject()), 0u);
  EXPECT_EQ(result_.closeFlags, 2u);
  ASSERT_EQ(result_.fileErrors.size(), 1u);
  EXPECT_EQ(result_.fileErrors[0], std::make_pair(36u, std::string("C:\\x\\y")));
  ASSERT_EQ(result_.warnings.size(), 1u);
  EXPECT_EQ(result_.warnings[0], std::make_pair(12023u, std::string("V:")));
  EXPECT_EQ(result_.processedFiles, 3u);
  EXPECT_EQ(result_.processedBytes, 4096u);
  EXPECT_EQ(result_.failedFiles, 1u);
}

// Stored data whose hash is not the one the store recorded never reaches
// the agent: the restore fails and the object is closed as failed.
TEST_F(PeerRestoreSendTest, StoredDataOfAnotherHashFailsTheRestoreAndClosesItAsFailed) {
  const auto content = LibraryMachine::root() / "changed";
  std::ofstream(content, std::ios::binary) << "changed";
  PeerRestoreFile file;
  file.streams.push_back(PeerRestoreMetadataStream(Text("header")));
  PeerRestoreStream data;
  data.dataType = VAM_DATA_TYPE_WINDOWS_WIN32_STREAM;
  data.streamType = 1;
  data.data.push_back({Hash("original"), content.string(), {}});
  file.streams.push_back(data);
  PeerRestoreObject object;
  object.files = {file};
  EXPECT_NE(Send(object), 0u);
  EXPECT_EQ(agent_->Last(VAMCMD_RESTORE_OBJECT_CLOSE).Word(48), 0u);
  for (const auto& piece : Received())
    EXPECT_NE(Header(piece).dataType == 1 && Header(piece).type == VAM_PIECE_TYPE_DATA_DATA, true);
}

}  // namespace

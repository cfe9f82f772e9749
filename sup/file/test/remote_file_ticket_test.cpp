// Command 14, the open with a catalog ticket, served in process: the
// ticket logs in with the scripted catalog of this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sup/config/path_map.h"
#include "sup/file/file_api.h"
#include "sup/file/remote_file.h"
#include "sup/file/test/ticket_suite.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWriteCreate = FILE_MODE_WRITE | FILE_MODE_CREATE_ALWAYS;
// Four distinct values, so that words swapped or lost on the way to the catalog would be noticed.
const uint32_t kWords[4] = {0x11111111, 0x22222222, 5, 6};

class RemoteFileTicketTest : public TicketSuite {
 protected:
  // Fixes the connection, folder and ticket words, leaving mode and name to each test.
  uint32_t OpenWithTicket(uint32_t mode, const char* name, uint64_t* remote) {
    return PrvRemoteOpenFileWithTicket(conn_, PATHTEMP, kWords, mode, name, remote);
  }
};

// The missing id stops the open before the catalog is contacted: no command is recorded and no
// file is created.
TEST_F(RemoteFileTicketTest, WithoutTheNodesIdNothingIsAsked) {
  uint64_t remote = 7;
  EXPECT_EQ(OpenWithTicket(kWriteCreate, "made.bin", &remote), 104u);
  EXPECT_EQ(remote, 0u);
  EXPECT_TRUE(catalog_->Commands().empty());
  EXPECT_FALSE(fs::exists(temp_ / "made.bin"));
}

TEST_F(RemoteFileTicketTest, ARefusedTicketGivesTheCatalogsStatusAndOpensNothing) {
  SetNodeObjectId(CatalogNodeId());
  // Two different refusals show that the catalog's status is passed on as it is and not replaced
  // by a fixed one.
  for (uint32_t refusal : {36u, 43u}) {
    SCOPED_TRACE(refusal);
    catalog_->Script(DTBCMD_TICKET_LOGIN, {refusal, {}, -1});
    uint64_t remote = 7;
    EXPECT_EQ(OpenWithTicket(kWriteCreate, "made.bin", &remote), refusal);
    EXPECT_EQ(remote, 0u);
    EXPECT_FALSE(fs::exists(temp_ / "made.bin"));
    EXPECT_EQ(FileHandles(), files_);
  }
}

TEST_F(RemoteFileTicketTest, AnAcceptedTicketOpensInTheModeGiven) {
  SetNodeObjectId(CatalogNodeId());
  std::ofstream(temp_ / "old.bin") << "old";
  struct Case {
    uint32_t mode;
    const char* name;
    uint32_t status;
    bool exists;
    bool writable;
  };
  // The order matters: the second row empties old.bin and the last row opens the same file for
  // reading.
  const Case cases[] = {
      {kWriteCreate, "sub/made.bin", 0, true, true},  // slashes as separators
      {kWriteCreate, "old.bin", 0, true, true},       // truncated
      {FILE_MODE_READ, "missing.bin", 16, false, false},
      {FILE_MODE_READ, "old.bin", 0, true, false},
  };
  fs::create_directories(temp_ / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets earlier commands, so the login found below belongs to this row. Even the missing
    // file has one, since the login comes before the open.
    catalog_->Clear();
    uint64_t remote = 0;
    ASSERT_EQ(OpenWithTicket(c.mode, c.name, &remote), c.status);
    EXPECT_EQ(fs::exists(temp_ / c.name), c.exists);
    // The catalog saw the ticket rebuilt from the words that travelled.
    const SentCommand& login = catalog_->Last(DTBCMD_TICKET_LOGIN);
    ASSERT_EQ(login.bytes.size(), 64u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(login.As<_tagDTBCMD_TICKET>()->word[i], kWords[i]);
    if (c.status != 0) continue;
    EXPECT_NE(remote, 0u);
    // The handle must fit in 32 bits because the read and close packets carry it in four bytes.
    EXPECT_EQ(remote >> 32, 0u);
    uint32_t length = 1;
    // Writes one byte, the NUL of the empty literal, which must succeed only for a handle opened
    // for writing.
    EXPECT_EQ(PrvRemoteWriteFile(conn_, remote, 0, &length, "") == 0, c.writable);
    EXPECT_EQ(PrvRemoteCloseFile(conn_, remote), 0u);
  }
  // The 3 bytes of "old" were truncated to 0 and one was written, giving 1. Without truncation the
  // size would still be 3.
  EXPECT_EQ(fs::file_size(temp_ / "old.bin"), 1u);
}

}  // namespace

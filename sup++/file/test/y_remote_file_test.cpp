// The remote file class over an in-process connection to this process's
// own support service, its tickets logging in with the scripted catalog.
#include "sup++/file/y_remote_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup/config/path_map.h"
#include "sup/file/file_api.h"
#include "sup/file/test/ticket_suite.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kReadWriteCreate = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_CREATE_ALWAYS;
constexpr uint32_t kReadExisting = FILE_MODE_READ | FILE_MODE_SHARE_READ;
const _tagDTBTKT kTicket = {0x11111111, 0x22222222, 5, 6};

class YRemoteFileTest : public TicketSuite {
 protected:
  void SetUp() override {
    TicketSuite::SetUp();
    SetNodeObjectId(CatalogNodeId());
  }
};

TEST_F(YRemoteFileTest, WritesAcrossFourGiBAndReadsThemBack) {
  constexpr uint32_t kLength = 3u << 20;
  const uint64_t start = (uint64_t{1} << 32) - (kLength / 2);
  std::vector<uint8_t> data(kLength);
  for (uint32_t i = 0; i < kLength; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  {
    TQ::YRemoteFile file(TQ::YConnection(conn_), kTicket, PATHTEMP, kReadWriteCreate, "big.bin");
    EXPECT_EQ(file.GetOffset(), 0u);
    EXPECT_EQ(file.WriteEx(start, kLength, data.data()), kLength);
    std::vector<uint8_t> back(kLength);
    EXPECT_EQ(file.ReadEx(start, kLength, back.data()), kLength);
    EXPECT_TRUE(back == data);
    // At the end a read gives what is left, then nothing.
    EXPECT_EQ(file.ReadEx(start + kLength - 10, 100, back.data()), 10u);
    EXPECT_EQ(file.ReadEx(start + kLength, 100, back.data()), 0u);
  }
  EXPECT_EQ(fs::file_size(temp_ / "big.bin"), start + kLength);
}

TEST_F(YRemoteFileTest, SequentialFormsAndTheFilesOwnBuffer) {
  std::ofstream(temp_ / "text.bin", std::ios::binary) << "0123456789abcdefghij";
  TQ::YRemoteFile file(TQ::YConnection(conn_), kTicket, PATHTEMP, kReadExisting, "text.bin");
  char chunk[8] = {};
  EXPECT_EQ(file.ReadEx(8, chunk), 8u);
  EXPECT_EQ(std::string(chunk, 8), "01234567");
  EXPECT_EQ(file.GetOffset(), 8u);
  // No buffer: the bytes land at the start of the file's buffer.
  EXPECT_EQ(file.ReadEx(uint64_t{10}, 30, nullptr), 10u);
  const TQ::YHeapPtr<unsigned char>& buffer = file.GetBuffer();
  ASSERT_GE(buffer.Size(), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetVoidPtr()), 10), "abcdefghij");
  EXPECT_EQ(file.ReadEx(20, nullptr), 12u);  // the current-offset form, through the remote one
  EXPECT_EQ(file.GetOffset(), 20u);
  // A write to a file opened for reading is the peer's failure, thrown.
  try {
    file.WriteEx(uint64_t{0}, 1, "x");
    ADD_FAILURE() << "no throw";
  } catch (const TQ::YError& error) {
    EXPECT_NE(error.GetOriginalCcode(), 0u);
    EXPECT_STREQ(error.GetFunction(), "TQ::YRemoteFile::WriteEx");
  }
}

TEST_F(YRemoteFileTest, CloseTwiceAndAFailedOpenLeaveTheObjectAsItWas) {
  std::ofstream(temp_ / "text.bin") << "text";
  TQ::YRemoteFile file(TQ::YConnection(conn_), kTicket, PATHTEMP, kReadExisting, "text.bin");
  EXPECT_EQ(FileHandles(), files_ + 1);
  file.Close();
  EXPECT_EQ(FileHandles(), files_);
  EXPECT_FALSE(file.IsOpen());
  catalog_->Clear();
  file.Close();  // nothing is sent
  EXPECT_TRUE(catalog_->Commands().empty());
  EXPECT_FALSE(file.IsOpen());

  catalog_->Script(DTBCMD_TICKET_LOGIN, {36, {}, -1});
  try {
    file.Open(TQ::YConnection(conn_), kTicket, PATHTEMP, kReadExisting, "text.bin");
    ADD_FAILURE() << "no throw";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_EQ(static_cast<uint32_t>(error.GetMessageMask()), uint32_t{SUP_EXC});
    EXPECT_STREQ(error.GetFunction(), "TQ::YRemoteFile::Open");
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(FileHandles(), files_);
}

}  // namespace

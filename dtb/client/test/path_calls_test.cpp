// The path calls against the scripted catalog: what travels, and replies
// whose path does not fit or runs past its payload.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/client/view.h"
#include "dtb/test/support/catalog_suite.h"

namespace {

// Fixture for calls that need a view: it logs in, allocates a catalog view, and leaves the tests
// to script a reply, make the call and look at the command that was sent.
class PathCallsTest : public CatalogSuite {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so it must be called by hand, and before the login and
    // the view that build on it.
    CatalogSuite::SetUp();
    LogIn();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a view_ that
    // is still 0.
    ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &view_), 0u);
  }

  // A path record of the names, as the service would send it.
  static std::vector<uint8_t> PathBytes(const char* text) {
    // The bytes are used through the header type, whose fields are 32-bit words, hence the
    // alignment.
    alignas(4) uint8_t buffer[DTB_PATH_BUFFER_SIZE];
    auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_EQ(EntGetPathFromString(text, sizeof(buffer), path), 0u);
    // Just the used part of the buffer is returned, so a payload made from it ends exactly where
    // the record ends.
    return std::vector<uint8_t>(buffer, buffer + EntGetPathLength(path));
  }

  uint64_t view_ = 0;
  // 0x1002 is 4098, the first word that the object id check accepts.
  _tagGuid id_{{0x1002, 1, 2, 3}};
};

TEST_F(PathCallsTest, GetPathSendsTheStopClassAndCopiesTheRecord) {
  // The record takes 8 bytes of header, 16 each for "Root" and "Host" and 12 for "C:", 52 in all,
  // which fits the 128-byte buffer.
  std::vector<uint8_t> reply = PathBytes("Root\\Host\\C:");
  catalog_->Script(DTBCMD_GET_PATH, {0, reply, -1});
  alignas(4) uint8_t buffer[128];
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  ASSERT_EQ(EntGetPath(view_, &id_, 1027, sizeof(buffer), path), 0u);
  EXPECT_EQ(memcmp(buffer, reply.data(), reply.size()), 0);
  SentCommand sent = catalog_->Last(DTBCMD_GET_PATH);
  ASSERT_EQ(sent.bytes.size(), 96u);
  const auto* request = sent.As<_tagDTBCMD_GET_PATH>();
  EXPECT_EQ(request->objectId.word[3], 3u);
  // EntGetPath takes a stop class but no stop id, so the id field travels as zeros.
  EXPECT_EQ(request->stopId.word[0], 0u);
  EXPECT_EQ(request->stopClassId, 1027u);
  EXPECT_EQ(request->options, 0u);

  // A scripted reply answers one command, so the display call needs its own. It sends the same
  // command and turns the returned record into text on the client side.
  catalog_->Script(DTBCMD_GET_PATH, {0, reply, -1});
  char text[64];
  ASSERT_EQ(EntGetDisplayPathEx(view_, &id_, &id_, sizeof(text), text), 0u);
  EXPECT_STREQ(text, "Root\\Host\\C:");
  request = catalog_->Last(DTBCMD_GET_PATH).As<_tagDTBCMD_GET_PATH>();
  EXPECT_EQ(request->stopId.word[3], 3u);
  // With a stop id given, the class field carries the constant for no stop class, so the two ways
  // of stopping are not mixed.
  EXPECT_EQ(request->stopClassId, DTB_NO_STOP_CLASS);
}

// "Root\Host" makes a record of 8 + 16 + 16 = 40 bytes and the buffer holds 39. The record has to
// be measured before any of it is copied, since a cut path would carry a header that claims more
// than is there.
TEST_F(PathCallsTest, RecordLongerThanTheBufferGives96AndCopiesNothing) {
  std::vector<uint8_t> reply = PathBytes("Root\\Host");
  for (bool fromDisplay : {false, true}) {
    SCOPED_TRACE(fromDisplay);
    std::vector<uint8_t> payload = reply;
    // This command's reply puts a 16-byte id before the record. If the id were stored before the
    // record's size is checked, found would hold 0x5A5A5A5A here instead of 0.
    if (fromDisplay) payload.insert(payload.begin(), 16, 0x5A);
    catalog_->Script(fromDisplay ? DTBCMD_PATH_FROM_DISPLAY : DTBCMD_GET_PATH, {0, payload, -1});
    // One byte too small, in a heap block of exactly that size.
    std::vector<uint8_t> small(reply.size() - 1, 0xEE);
    auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(small.data());
    _tagGuid found{};
    uint32_t status =
        fromDisplay ? EntGetPathFromDisplayPathEx(
                          view_, "Root\\Host", static_cast<uint32_t>(small.size()), 1, path, &found)
                    : EntGetPath(view_, &id_, 0, static_cast<uint32_t>(small.size()), path);
    EXPECT_EQ(status, 96u);
    EXPECT_EQ(std::vector<uint8_t>(small.size(), 0xEE), small);
    EXPECT_EQ(found.word[0], 0u);
  }
}

TEST_F(PathCallsTest, PathsRunningPastTheirReplyGive36) {
  std::vector<uint8_t> good = PathBytes("ab\\cd");  // 8 + 12 + 12
  std::vector<uint8_t> longData = good;
  // The header's data length was 24, which with the 8-byte header makes 32. At 40 the record would
  // need 48 bytes, 16 more than the reply has.
  longData[0] = 40;  // data length past the payload
  std::vector<uint8_t> extraCount = good;
  // The data length still fits here, so checking it alone is not enough: the components have to be
  // walked as well, and the third would start at byte 32, the end of the payload.
  extraCount[4] = 3;  // a third component that is not there
  std::vector<uint8_t> unterminated = good;
  // The second component starts at byte 20 and its name at byte 28. Filling up to the end also
  // overwrites the padding, so a search for the NUL has to stop at the payload's end.
  for (size_t i = 28; i < unterminated.size(); ++i) unterminated[i] = 'x';  // no NUL in "cd"
  // Six bytes hold the data length but not the whole count, so the header itself must be checked
  // before it is read.
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 6);
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    // A value of -1 goes with a payload whose own size counts. Another value is the reply length
    // to claim, here 1 << 30 over a good record of 32 bytes.
    int64_t length;
  } cases[] = {
      {"data length", longData, -1},
      {"count", extraCount, -1},
      {"component name", unterminated, -1},
      {"short header", headerOnly, -1},
      {"reply length beyond the buffer", good, 1 << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    catalog_->Script(DTBCMD_GET_PATH, {0, c.payload, c.length});
    alignas(4) uint8_t buffer[DTB_PATH_BUFFER_SIZE];
    memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(
        EntGetPath(view_, &id_, 0, sizeof(buffer), reinterpret_cast<_tagDTBPATH_HDR*>(buffer)),
        36u);
    // The record is checked before it is copied out, so a refused reply leaves the caller's buffer
    // as it was.
    EXPECT_EQ(buffer[0], 0xEE);
  }
}

// A reply too short to hold an id must not hand back the request's own
// bytes as one.
TEST_F(PathCallsTest, RepliesWithoutAnIdGive36AndLeaveTheOutput) {
  std::vector<uint8_t> path = PathBytes("%Root%\\Host");
  // The header points into path, and the map call below uses it through the lambda, so path must
  // stay unchanged until the loop has run.
  const auto* header = reinterpret_cast<_tagDTBPATH_HDR*>(path.data());
  const _tagGuid untouched{{7, 7, 7, 7}};
  struct Case {
    const char* what;
    uint32_t command;
    std::function<uint32_t(_tagGuid*)> call;
  } cases[] = {
      {"map path", DTBCMD_MAP_PATH,
       [&](_tagGuid* id) { return EntMapPathToObjectIdEx(view_, header, 0, id); }},
      {"host from display path", DTBCMD_HOST_FROM_DISPLAY,
       [&](_tagGuid* id) { return EntDetermineHostObjectIdFromDisplayPath(view_, "C:", id); }},
      {"normalize", DTBCMD_NORMALIZE_ID,
       [&](_tagGuid* id) { return EntNormalizeObjectId(view_, id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight bytes are half an id. A status of 0 from the service is therefore not enough, and the
    // reply's length has to be checked too.
    catalog_->Script(c.command, {0, std::vector<uint8_t>(8, 0x55), -1});
    // For the normalize call this id is input and output at once, so a failed call must leave the
    // caller with the id it passed in.
    _tagGuid id = untouched;
    EXPECT_EQ(c.call(&id), 36u);
    EXPECT_EQ(memcmp(&id, &untouched, sizeof(id)), 0);
  }
}

TEST_F(PathCallsTest, MapAndResolveCarryTheirTexts) {
  std::vector<uint8_t> path = PathBytes("%Root%\\Host");
  _tagGuid found{{0x1002, 9, 9, 9}};
  catalog_->Script(DTBCMD_MAP_PATH, {0, BytesOf(found), -1});
  _tagGuid id{};
  ASSERT_EQ(EntMapPathToObjectIdEx(view_, reinterpret_cast<_tagDTBPATH_HDR*>(path.data()), 1, &id),
            0u);
  EXPECT_EQ(id.word[3], 9u);
  SentCommand map = catalog_->Last(DTBCMD_MAP_PATH);
  // The path record follows a fixed part of 60 bytes. "%Root%" takes 16 bytes and "Host" 16, so
  // with the header the record is 40 and the command 100. The variable name travels unexpanded.
  ASSERT_EQ(map.bytes.size(), 60 + path.size());
  EXPECT_EQ(map.As<_tagDTBCMD_FIND_PATH>()->find, 1u);
  EXPECT_EQ(memcmp(map.bytes.data() + 60, path.data(), path.size()), 0);

  catalog_->Script(DTBCMD_HOST_FROM_DISPLAY, {0, BytesOf(found), -1});
  ASSERT_EQ(EntDetermineHostObjectIdFromDisplayPath(view_, "%databaseMachine%\\C:", &id), 0u);
  SentCommand host = catalog_->Last(DTBCMD_HOST_FROM_DISPLAY);
  // The text follows 52 fixed bytes and is sent with its NUL: 20 characters + 1 = 21.
  ASSERT_EQ(host.bytes.size(), 52u + 21u);
  EXPECT_STREQ(host.As<_tagDTBCMD_HOST_FROM_DISPLAY>()->text, "%databaseMachine%\\C:");

  std::string expanded = "Root\\Users\\admin";
  catalog_->Script(
      DTBCMD_EXPAND_DISPLAY,
      {0, std::vector<uint8_t>(expanded.c_str(), expanded.c_str() + expanded.size() + 1), -1});
  // "Root\Users" is 10 characters, so with the NUL exactly 11 bytes fit. The longer text is cut
  // and the status is still 0, so a caller cannot learn from the status that something is missing.
  char text[11];
  ASSERT_EQ(EntExpandDisplayPath(view_, "%LoggedHome%", sizeof(text), text), 0u);
  EXPECT_STREQ(text, "Root\\Users");
  EXPECT_STREQ(catalog_->Last(DTBCMD_EXPAND_DISPLAY).As<_tagDTBCMD_VIEW_TEXT>()->text,
               "%LoggedHome%");
  // Eight bytes without a NUL are refused, because copying them as a string would run past the
  // reply.
  catalog_->Script(DTBCMD_EXPAND_DISPLAY, {0, std::vector<uint8_t>(8, 'x'), -1});
  EXPECT_EQ(EntExpandDisplayPath(view_, "%Root%", sizeof(text), text), 36u);
}

TEST_F(PathCallsTest, ResolvedDisplayPathGivesIdAndRecord) {
  std::vector<uint8_t> path = PathBytes("Root\\Host");
  _tagGuid found{{0x1002, 4, 5, 6}};
  // The reply is the 16-byte id followed directly by the path record, and the call splits it into
  // its two outputs.
  std::vector<uint8_t> payload = BytesOf(found);
  payload.insert(payload.end(), path.begin(), path.end());
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, {0, payload, -1});
  alignas(4) uint8_t buffer[64];
  _tagGuid id{};
  ASSERT_EQ(EntGetPathFromDisplayPathEx(view_, "Root/Host", sizeof(buffer), 0,
                                        reinterpret_cast<_tagDTBPATH_HDR*>(buffer), &id),
            0u);
  EXPECT_EQ(id.word[3], 6u);
  EXPECT_EQ(memcmp(buffer, path.data(), path.size()), 0);
  // The find argument of 0 goes into the request unchanged, as the 1 does in the map call above.
  EXPECT_EQ(catalog_->Last(DTBCMD_PATH_FROM_DISPLAY).As<_tagDTBCMD_FIND_PATH>()->find, 0u);
}

}  // namespace

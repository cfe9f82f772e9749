// Connect values: built from a text, an address or a descriptor, equality
// over every byte of the descriptor, and construction that never throws.
#include "sup++/net/y_connect.h"

#include <gtest/gtest.h>

#include <string>

#include "sup++/test/support/counted_runtime.h"
#include "sup/core/status.h"
#include "sup/test/support/only_localhost.h"

namespace {

class ConnectTest : public CountedRuntimeTest {
 protected:
  OnlyLocalhost net_;
};

// The part before the arrow fills the node, and node7 from the bracketed list ends up in
// targetText.
const char kProxy[] = "10.0.0.1:6000->[10.0.0.2,node7,{01234567-89ABCDEF-00000001-FFFFFFFF}]";

TEST_F(ConnectTest, SameTextGivesEqualRecordsAndEveryByteCounts) {
  const TQ::YConnect first(kProxy);
  // Parsed separately from the first: equality compares raw memory, so the parser must leave the
  // same value in every byte, including those it does not use.
  const TQ::YConnect second(kProxy);
  EXPECT_TRUE(static_cast<bool>(first));
  EXPECT_EQ(std::string(first.GetString()), kProxy);
  // Points into the second value and stays valid only while that value lives.
  const _tagSYSCONNECT* record = second;
  EXPECT_TRUE(first == record);
  EXPECT_TRUE(first == *record);
  EXPECT_EQ(record->node.port, 6000u);
  EXPECT_NE(record->targetKind, 0u);
  EXPECT_STREQ(record->targetText, "node7");

  // Flips the lowest bit of one byte per pass, on a fresh copy, so exactly one byte differs from
  // the original each time.
  for (size_t at = 0; at < sizeof(_tagSYSCONNECT); ++at) {
    _tagSYSCONNECT changed = *record;
    reinterpret_cast<uint8_t*>(&changed)[at] ^= 0x01;
    EXPECT_FALSE(first == changed) << "byte " << at;
  }
  EXPECT_FALSE(first == static_cast<const _tagSYSCONNECT*>(nullptr));
}

TEST_F(ConnectTest, BadTextKeepsTextWithZeroRecord) {
  const _tagSYSCONNECT zero{};
  // The node parses before the unclosed list fails.
  for (const char* text : {"10.0.0.1->[10.0.0.2", "no-such-host:5000", "1.2.3.4->[a,b,c,d]"}) {
    const TQ::YConnect connect(text);
    EXPECT_TRUE(static_cast<bool>(connect)) << text;
    EXPECT_EQ(std::string(connect.GetString()), text);
    EXPECT_TRUE(connect == zero) << text;
  }
  // An empty text returns before the parser is called, so this is not a parse failure.
  const TQ::YConnect empty("");
  EXPECT_FALSE(static_cast<bool>(empty));
  EXPECT_TRUE(empty == zero);
}

TEST_F(ConnectTest, FromAnAddressHoldsItWithoutText) {
  _tagSYSADR address{};
  ASSERT_EQ(SvcGetAddressFromString("10.0.0.9:7000", &address), SVC_OK);
  const TQ::YConnect connect(address);
  // The address constructor never prints, so the value is false although its node is set.
  EXPECT_FALSE(static_cast<bool>(connect));
  _tagSYSCONNECT expected{};
  expected.node = address;
  EXPECT_TRUE(connect == expected);
}

TEST_F(ConnectTest, FromARecordPrintsItsText) {
  _tagSYSCONNECT record{};
  ASSERT_EQ(SvcGetConnectFromString("localhost:6000", &record), SVC_OK);
  const TQ::YConnect connect(record);
  // The text is printed from the descriptor, so the name localhost comes back as the address it
  // resolved to.
  EXPECT_EQ(std::string(connect.GetString()), "127.0.0.1:6000");
  EXPECT_TRUE(connect == record);
  EXPECT_FALSE(static_cast<bool>(TQ::YConnect(static_cast<const _tagSYSCONNECT*>(nullptr))));

  TQ::YConnect copy(connect);
  EXPECT_TRUE(copy == record);
  TQ::YConnect assigned;
  assigned = connect;
  EXPECT_EQ(std::string(assigned.GetString()), "127.0.0.1:6000");
  EXPECT_STREQ(assigned.GetClassTag(), "YConnect");
}

}  // namespace

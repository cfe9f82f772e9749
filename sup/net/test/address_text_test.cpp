// Address and connect-string texts: parsing, printing back, comparison and
// the localhost checks. Host names resolve through a stand-in network that
// knows only "localhost", so no test depends on the host's resolver.
#include "sup/net/address_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/connect_text.h"
#include "support/only_localhost.h"
#include "support/socket_runtime.h"

namespace {

const char kGuid[] = "{01234567-89ABCDEF-00000001-FFFFFFFF}";

// Uses EXPECT_EQ because a fatal assertion needs a function that returns void; after a failed
// print the caller's comparison still runs.
std::string Printed(const _tagSYSCONNECT& connect) {
  char text[512];
  EXPECT_EQ(SvcGetStringFromConnect(&connect, sizeof text, text), SVC_OK);
  return text;
}

TEST(ConnectText, ParsesAndPrintsBack) {
  OnlyLocalhost net;
  const std::string g = kGuid;
  struct Row {
    std::string text;
    uint32_t status;
    std::string printed;  // when parsed
  };
  // Only the node takes a port: a missing, empty or 0 port prints as 5120, while the target prints
  // port 0 even where 9000 was written. An unknown host gives SVC_ADDRESS_UNRESOLVED on either
  // side of the arrow, and a malformed port, bracket or guid gives SVC_BAD_ARGUMENT. The target
  // takes at most three items; a fourth is refused.
  const Row rows[] = {
      {"1.2.3.4", SVC_OK, "1.2.3.4:5120"},
      {"1.2.3.4:0", SVC_OK, "1.2.3.4:5120"},
      {"1.2.3.4:7000", SVC_OK, "1.2.3.4:7000"},
      {" 1.2.3.4 : 7000 ", SVC_OK, "1.2.3.4:7000"},
      {"1.2.3.4:", SVC_OK, "1.2.3.4:5120"},
      {"localhost:6000", SVC_OK, "127.0.0.1:6000"},
      {"localinstance", SVC_OK, "localinstance"},
      {"localinstance->[1.2.3.4]", SVC_OK, "localinstance->[1.2.3.4:0]"},
      {"10.0.0.1->[10.0.0.2,node7," + g + "]", SVC_OK,
       "10.0.0.1:5120->[10.0.0.2:0,node7," + g + "]"},
      {"10.0.0.1->[10.0.0.2:9000,node7]", SVC_OK, "10.0.0.1:5120->[10.0.0.2:0,node7]"},
      {"nohost", SVC_ADDRESS_UNRESOLVED, ""},
      {"LocalInstance", SVC_ADDRESS_UNRESOLVED, ""},  // the keyword is case-sensitive
      {"", SVC_ADDRESS_UNRESOLVED, ""},
      {"1.2.3.4->[nohost]", SVC_ADDRESS_UNRESOLVED, ""},
      {"nohost->[1.2.3.4]", SVC_ADDRESS_UNRESOLVED, ""},
      {"1.2.3.4:70000", SVC_BAD_ARGUMENT, ""},
      {"1.2.3.4:12ab", SVC_BAD_ARGUMENT, ""},
      {"1.2.3.4->[5.6.7.8", SVC_BAD_ARGUMENT, ""},
      {"1.2.3.4->5.6.7.8", SVC_BAD_ARGUMENT, ""},
      {"1.2.3.4->[5.6.7.8,a," + g + ",more]", SVC_BAD_ARGUMENT, ""},
      {"1.2.3.4->[5.6.7.8,a,not-a-guid]", SVC_BAD_ARGUMENT, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    _tagSYSCONNECT connect;
    // The fill makes untouched bytes visible: a failed parse that left the record alone would not
    // pass the zero comparison below.
    memset(&connect, 0xAB, sizeof connect);
    ASSERT_EQ(SvcGetConnectFromString(row.text.c_str(), &connect), row.status);
    if (row.status == SVC_OK) {
      EXPECT_EQ(Printed(connect), row.printed);
    } else {
      const _tagSYSCONNECT zero{};
      EXPECT_EQ(memcmp(&connect, &zero, sizeof zero), 0) << "a failed parse leaves a zero record";
    }
  }
}

TEST(ConnectText, ProxyFormFillsEveryField) {
  _tagSYSCONNECT c;
  const std::string text = std::string("10.0.0.1->[10.0.0.2,node7,") + kGuid + "]";
  ASSERT_EQ(SvcGetConnectFromString(text.c_str(), &c), SVC_OK);
  EXPECT_EQ(c.localInstance, 0u);
  EXPECT_EQ(c.node.kind, SYSADR_IPV4);
  EXPECT_EQ(c.node.port, 5120u);
  const uint8_t target[4] = {10, 0, 0, 2};
  EXPECT_EQ(memcmp(c.targetAddress, target, 4), 0);
  EXPECT_EQ(c.targetKind, SYSADR_IPV4);
  EXPECT_EQ(c.targetPort, 0u);
  EXPECT_STREQ(c.targetText, "node7");
  // The four groups of kGuid are read as four 32-bit hexadecimal numbers in the order they are
  // written.
  const _tagGuid guid{{0x01234567, 0x89ABCDEF, 0x00000001, 0xFFFFFFFF}};
  EXPECT_EQ(memcmp(&c.targetGuid, &guid, sizeof guid), 0);

  // The record still holds the previous result, so node.kind 0 below shows that the parse clears
  // the IPv4 node left there.
  ASSERT_EQ(SvcGetConnectFromString("localinstance->[1.2.3.4]", &c), SVC_OK);
  EXPECT_EQ(c.localInstance, 1u);
  EXPECT_EQ(c.node.kind, 0u);
  EXPECT_EQ(c.targetKind, SYSADR_IPV4);

  // A text item longer than its field is cut, never overrun.
  const std::string longText = "1.2.3.4->[5.6.7.8," + std::string(400, 'x') + "]";
  ASSERT_EQ(SvcGetConnectFromString(longText.c_str(), &c), SVC_OK);
  EXPECT_EQ(strlen(c.targetText), sizeof c.targetText - 1);
  // A cut that ends in blanks is trimmed, and nothing is left behind the end.
  const std::string blanks = "1.2.3.4->[5.6.7.8," + std::string(252, 'x') + "    y]";
  ASSERT_EQ(SvcGetConnectFromString(blanks.c_str(), &c), SVC_OK);
  EXPECT_EQ(strlen(c.targetText), 252u);
  for (size_t i = 252; i < sizeof c.targetText; ++i) EXPECT_EQ(c.targetText[i], 0) << i;
}

TEST(ConnectText, PrintingIntoSmallBuffersFails) {
  _tagSYSCONNECT c;
  ASSERT_EQ(SvcGetConnectFromString("10.0.0.1->[10.0.0.2,node7]", &c), SVC_OK);
  char text[64];
  // The printed text has 33 characters, so 34 bytes are just enough with the terminator and 33 are
  // one too few.
  const size_t needed = strlen("10.0.0.1:5120->[10.0.0.2:0,node7]") + 1;
  EXPECT_EQ(SvcGetStringFromConnect(&c, static_cast<uint32_t>(needed - 1), text),
            SVC_TEXT_TOO_LONG);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(SvcGetStringFromConnect(&c, static_cast<uint32_t>(needed), text), SVC_OK);

  _tagSYSADR a;
  ASSERT_EQ(SvcGetAddressFromString("10.0.0.1:7000", &a), SVC_OK);
  EXPECT_EQ(SvcGetStringFromAddressEx(&a, 0, sizeof text, text), SVC_OK);
  EXPECT_STREQ(text, "10.0.0.1");
  // The text has 13 characters and needs 14 bytes. The address printer reports a short buffer as
  // SVC_ADDRESS_UNRESOLVED, unlike the connect printer above with its SVC_TEXT_TOO_LONG.
  EXPECT_EQ(SvcGetStringFromAddressEx(&a, 1, 13, text), SVC_ADDRESS_UNRESOLVED);
  EXPECT_EQ(SvcGetStringFromAddressEx(&a, 1, 14, text), SVC_OK);
  EXPECT_STREQ(text, "10.0.0.1:7000");
  a.kind = 0;
  EXPECT_EQ(SvcGetStringFromAddress(&a, sizeof text, text), SVC_BAD_ARGUMENT);
}

// Bytes not listed stay zero, so {1} stands for a 1 followed by zeros. The list is copied without
// a length check and has to fit the address field.
_tagSYSADR Address(uint32_t kind, std::initializer_list<uint8_t> bytes, uint32_t port) {
  _tagSYSADR a{};
  a.kind = kind;
  a.port = port;
  size_t i = 0;
  for (uint8_t b : bytes) a.address[i++] = b;
  return a;
}

TEST(AddressCompare, PortsThenTypesThenBytes) {
  struct Row {
    _tagSYSADR a, b;
    uint32_t ports;
    int32_t result;
  };
  // With ports 0 the ports are ignored, so 5120 against 7000 gives 0; with ports 1 it gives -1.
  // The kind outranks the bytes: {1} of kind 2 against {2} of kind 1 gives 1, where the bytes
  // alone would give -1.
  const Row rows[] = {
      {Address(1, {10, 0, 0, 1}, 5120), Address(1, {10, 0, 0, 1}, 7000), 0, 0},
      {Address(1, {10, 0, 0, 1}, 5120), Address(1, {10, 0, 0, 1}, 7000), 1, -1},
      {Address(1, {10, 0, 0, 9}, 7000), Address(1, {10, 0, 0, 1}, 5120), 1, 1},
      {Address(1, {10, 0, 0, 1}, 0), Address(1, {10, 0, 0, 2}, 0), 0, -1},
      {Address(1, {200, 0, 0, 1}, 0), Address(1, {10, 0, 0, 1}, 0), 0, 1},  // unsigned bytes
      {Address(2, {1}, 0), Address(1, {2}, 0), 0, 1},
      // IPv4 compares 4 bytes only; type 2 compares 16; others 32.
      {Address(1, {1, 2, 3, 4, 5}, 0), Address(1, {1, 2, 3, 4, 6}, 0), 0, 0},
      {Address(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0),
       Address(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 0), 0, -1},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(SvcCompareAddress(&r.a, &r.b, r.ports), r.result) << "row " << i;
    // Swapping the operands must negate the result exactly, so each row covers both directions.
    EXPECT_EQ(SvcCompareAddress(&r.b, &r.a, r.ports), -r.result) << "row " << i;
  }
  // Kind 7 is neither 1 nor 2 and gets the 32-byte comparison. The two differ only in the last of
  // those bytes, so a shorter comparison would give 0.
  _tagSYSADR a = Address(7, {}, 0), b = Address(7, {}, 0);
  b.address[31] = 1;
  EXPECT_EQ(SvcCompareAddress(&a, &b, 0), -1);
}

TEST(AddressLocalhost, ByTextAndByAddress) {
  struct Row {
    const char* text;
    uint32_t local;
  };
  const Row rows[] = {
      {"localhost", 1}, {"LOCALHOST:5120", 1}, {"127.0.0.1", 1}, {"127.0.0.1:7000", 1},
      {"127.0.0.2", 0}, {"localhost2", 0},     {"10.0.0.1", 0},  {"", 0}};
  for (const Row& row : rows)
    EXPECT_EQ(SvcIsAddressLocalhostByString(row.text), row.local) << row.text;

  OnlyLocalhost net;
  _tagSYSADR a;
  ASSERT_EQ(SvcGetPrimaryAddress(&a), SVC_OK);
  EXPECT_EQ(a.port, 5120u);
  EXPECT_EQ(SvcIsAddressLocalhost(&a), 1u);
  // Kind and port stay as they were, so the changed answer comes from the address bytes alone.
  a.address[0] = 10;
  EXPECT_EQ(SvcIsAddressLocalhost(&a), 0u);
}

}  // namespace

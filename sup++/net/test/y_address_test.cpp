// Address values: built from a text or a record, the text and record kept
// side by side, construction that never throws and the conversion that
// does when no address is set.
#include "sup++/net/y_address.h"

#include <gtest/gtest.h>

#include <string>

#include "sup++/test/support/counted_runtime.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/status.h"
#include "sup/test/support/only_localhost.h"

namespace {

// Every test runs with the OnlyLocalhost member in place for its whole length, so it is set up
// before the first address is parsed.
class AddressTest : public CountedRuntimeTest {
 protected:
  OnlyLocalhost net_;
};

TEST_F(AddressTest, TextWithPortKeepsTextAndParts) {
  const TQ::YAddress address("192.168.7.9:5120");
  EXPECT_TRUE(static_cast<bool>(address));
  EXPECT_EQ(std::string(address.GetString()), "192.168.7.9:5120");
  EXPECT_EQ(std::string(address.Address(true)), "192.168.7.9:5120");
  // The short form is cut from the text at its first colon, so the record plays no part in it.
  EXPECT_EQ(std::string(address.Address(false)), "192.168.7.9");
  EXPECT_EQ(address.Port(), 5120u);
  const _tagSYSADR& record = address;
  EXPECT_EQ(record.kind, SYSADR_IPV4);
  EXPECT_EQ(record.address[0], 192);
  EXPECT_EQ(record.address[3], 9);

  // The text is kept as given, not recomputed from the record.
  const TQ::YAddress local("localhost");
  EXPECT_EQ(std::string(local.Address(false)), "localhost");
  // The text names no port, so the parser fills in the configured agent port.
  EXPECT_EQ(local.Port(), PrvGetAgentPort());
}

TEST_F(AddressTest, UnresolvedHostKeepsTextButHasNoRecord) {
  const TQ::YAddress address("no-such-host:6000");
  // The bool conversion looks only at the text, so a value whose parse failed still counts as
  // true.
  EXPECT_TRUE(static_cast<bool>(address));
  // Port reads the zero record, which is why the 6000 in the text does not show up here.
  EXPECT_EQ(address.Port(), 0u);
  // Binding the reference is what runs the throwing conversion; the cast to void only quiets the
  // unused variable warning.
  const TQ::YError byReference = Thrown([&] {
    const _tagSYSADR& record = address;
    (void)record;
  });
  EXPECT_EQ(byReference.GetOriginalCcode(), SVC_ADDRESS_UNRESOLVED);
  EXPECT_EQ(byReference.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(byReference.GetFunction(), "TQ::YAddress::operator const struct _tagSYSADR &");
  EXPECT_EQ(std::string(byReference.GetInfo().GetString()),
            "No address struct set in YAddress from string no-such-host:6000");
  const TQ::YError byPointer = Thrown([&] {
    const _tagSYSADR* record = address;
    (void)record;
  });
  EXPECT_EQ(byPointer.GetOriginalCcode(), SVC_ADDRESS_UNRESOLVED);
  // Each conversion passes its own name to CheckSet, so the error tells the reference form from
  // the pointer form.
  EXPECT_STREQ(byPointer.GetFunction(), "TQ::YAddress::operator const struct _tagSYSADR *");
}

TEST_F(AddressTest, RecordsPrintTheirTextUnlessUnset) {
  const _tagSYSADR zero{};
  // A kind of zero means unset: the constructor returns before printing and the text stays empty.
  const TQ::YAddress none(zero);
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_TRUE(none.GetString().empty());
  // The cast selects the pointer constructor, which leaves both the record and the text empty on
  // null.
  const TQ::YAddress null(static_cast<const _tagSYSADR*>(nullptr));
  EXPECT_FALSE(static_cast<bool>(null));

  _tagSYSADR record{};
  ASSERT_EQ(SvcGetAddressFromString("10.0.0.1:7001", &record), SVC_OK);
  const TQ::YAddress address(&record);
  EXPECT_EQ(std::string(address.GetString()), "10.0.0.1:7001");
  EXPECT_EQ(address.Port(), 7001u);

  // A record whose kind is set but does not print keeps an empty text and
  // still converts.
  _tagSYSADR odd = record;
  // Kind 9 is not zero, so the constructor tries to print it and swallows the failure. CheckSet
  // tests only for zero, so the conversion below still succeeds.
  odd.kind = 9;
  const TQ::YAddress unprintable(odd);
  EXPECT_FALSE(static_cast<bool>(unprintable));
  EXPECT_EQ(static_cast<const _tagSYSADR*>(unprintable)->kind, 9u);
}

TEST_F(AddressTest, ComparesRecordsWithPorts) {
  const TQ::YAddress address("10.0.0.1:7001");
  _tagSYSADR same{}, otherPort{}, otherHost{};
  ASSERT_EQ(SvcGetAddressFromString("10.0.0.1:7001", &same), SVC_OK);
  ASSERT_EQ(SvcGetAddressFromString("10.0.0.1:7002", &otherPort), SVC_OK);
  ASSERT_EQ(SvcGetAddressFromString("10.0.0.2:7001", &otherHost), SVC_OK);
  EXPECT_TRUE(address == same);
  EXPECT_TRUE(address == &same);
  EXPECT_FALSE(address == otherPort);
  EXPECT_FALSE(address == &otherHost);
  // The operator hands null on to SvcCompareAddress, whose nonzero result makes the two unequal.
  EXPECT_FALSE(address == static_cast<const _tagSYSADR*>(nullptr));
}

TEST_F(AddressTest, CopiesCarryTextAndRecord) {
  const TQ::YAddress address("10.0.0.1:7001");
  TQ::YAddress copy(address);
  EXPECT_EQ(std::string(copy.GetString()), "10.0.0.1:7001");
  // The cast goes through the throwing conversion, so this line also needs the source to hold a
  // set record.
  EXPECT_TRUE(copy == static_cast<const _tagSYSADR&>(address));
  // Starts with port 0, so the 7001 below can only come from the assignment.
  TQ::YAddress assigned;
  assigned = address;
  EXPECT_EQ(assigned.Port(), 7001u);
  EXPECT_STREQ(assigned.GetClassTag(), "YAddress");
}

}  // namespace

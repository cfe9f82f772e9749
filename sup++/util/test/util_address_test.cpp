// The address and connect-string wrappers: each parses and prints through
// the function layer and throws its status at the level it is meant for.
#include "sup++/util/util_address.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/status.h"
#include "sup/test/support/only_localhost.h"

namespace {

namespace U = TQ::YUtil;

class UtilAddress : public runtime_fixture::RuntimeTest {
 protected:
  OnlyLocalhost net_;
};

TEST_F(UtilAddress, TextsRoundTrip) {
  const _tagSYSADR address = U::GetAddressFromString("10.1.2.3:7000");
  EXPECT_EQ(address.kind, SYSADR_IPV4);
  EXPECT_EQ(address.port, 7000u);
  EXPECT_EQ(std::string(U::GetStringFromAddress(address)), "10.1.2.3:7000");
  EXPECT_EQ(std::string(U::GetStringFromAddress(&address)), "10.1.2.3:7000");
  EXPECT_EQ(U::GetAddressFromString("localhost").port, PrvGetAgentPort());

  const _tagSYSCONNECT connect = U::GetConnectFromString("localhost:6000->[10.0.0.2,node7]");
  EXPECT_EQ(std::string(U::GetStringFromConnect(connect)), "127.0.0.1:6000->[10.0.0.2:0,node7]");
  EXPECT_EQ(std::string(U::GetStringFromConnect(&connect)), "127.0.0.1:6000->[10.0.0.2:0,node7]");
}

TEST_F(UtilAddress, FailuresThrowTheStatusAtTheirLevel) {
  const _tagSYSADR notIpv4{};
  struct Row {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    TRACE_MESSAGE level;
    const char* function;
  };
  const Row rows[] = {
      {"unresolved host", [] { U::GetAddressFromString("no-such-host"); }, SVC_ADDRESS_UNRESOLVED,
       SUP_EXC, "TQ::YUtil::GetAddressFromString"},
      {"bad port", [] { U::GetAddressFromString("1.2.3.4:99999"); }, SVC_BAD_ARGUMENT, SUP_EXC,
       "TQ::YUtil::GetAddressFromString"},
      {"unclosed proxy list", [] { U::GetConnectFromString("1.2.3.4->[5.6.7.8"); },
       SVC_BAD_ARGUMENT, CRITICAL, "TQ::YUtil::GetConnectFromString"},
      {"unresolved node", [] { U::GetConnectFromString("no-such-host:5000"); },
       SVC_ADDRESS_UNRESOLVED, CRITICAL, "TQ::YUtil::GetConnectFromString"},
      {"address not set", [&] { U::GetStringFromAddress(notIpv4); }, SVC_BAD_ARGUMENT, SUP_EXC,
       "TQ::YUtil::GetStringFromAddress"},
      {"null address", [] { U::GetStringFromAddress(nullptr); }, SVC_BAD_ARGUMENT, SUP_EXC,
       "TQ::YUtil::GetStringFromAddress"},
      {"null connect", [] { U::GetStringFromConnect(nullptr); }, SVC_BAD_ARGUMENT, SUP_EXC,
       "TQ::YUtil::GetStringFromConnect"},
  };
  for (const Row& row : rows) {
    const TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetOriginalCcode(), row.code) << row.what;
    EXPECT_EQ(error.GetMessageMask(), row.level) << row.what;
    EXPECT_STREQ(error.GetFunction(), row.function) << row.what;
    EXPECT_EQ(error.GetType(), TQ::YERROR_KIND_STATUS) << row.what;
  }
}

}  // namespace

// The node wrappers: this node's object id over the support instance, and
// the class prefixes of operating-system types.
#include "sup++/util/util_node.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sup++/test/support/thrown.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/service/instance.h"
#include "sup/test/support/library_machine.h"

namespace {

namespace U = TQ::YUtil;

class UtilNodeTest : public ModuleSuite {};

TEST_F(UtilNodeTest, ClassPrefixesOfOsTypes) {
  const struct {
    uint32_t type;
    const char* prefix;
  } rows[] = {{1, "dos"}, {2, "win"},  {5, "win"},  {7, "net"},
              {8, "lin"}, {12, "unx"}, {999, "win"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(std::string(U::GetOSClassPrefix(row.type).c_str()), row.prefix);
  }
  EXPECT_EQ(Thrown([] { U::GetOSClassPrefix(14); }).GetCcode(), uint32_t{SVC_NO_OS_PREFIX})
      << "mac has no prefix";
}

TEST_F(UtilNodeTest, HostObjectIdNeedsAValidStoredId) {
  EXPECT_EQ(Thrown([] { U::GetCurrentHostObjectId(false); }).GetCcode(), uint32_t{SVC_NO_NODE_ID});
  const uint64_t sup = SvcGetGlobalDataEx()->supInstance;
  _tagSYSINS* record = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, sup, &record), SVC_OK);
  const _tagGuid stored = {{0x1002, 7, 8, 9}};
  record->catalogObjectId = stored;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, sup, &record);
  EXPECT_TRUE(U::GetCurrentHostObjectId(true) == TQ::YGuid(stored));
}

}  // namespace

// Ping and instance control against the support library's own instance,
// over a local-instance connection.
#include "sup/service/service_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/net/connection_manager.h"
#include "sup/service/registration.h"
#include "sup/service/service_registry.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"

namespace {

// Ping, instance control and the bare control handler are driven through one local connection that
// each test gets in SetUp and gives back in TearDown. A single variant record carries data both
// ways: element 0 takes the handle of the instance to act on, and a query overwrites the first
// three elements. Results are checked against the process's own global data and load states, since
// caller and service share one process. TearDown also requires that the tst module is no longer
// mapped, so a test that starts it must release it.
const std::string kTst = TestModules::Name("tst");

class ServiceControlTest : public ModuleSuite {
 protected:
  void SetUp() override {
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), SVC_OK);
    memset(record_, 0, sizeof(record_));
  }

  void TearDown() override {
    EXPECT_EQ(SvcReleaseConnection(conn_), SVC_OK);
    EXPECT_FALSE(TestModules::Mapped("tst"));
  }

  // Borrows the instance record only for the read and gives it back before returning, so that no
  // reference held here delays a later release. A handle that does not resolve gives 0xFFFFFFFF.
  static uint32_t LoadState(uint64_t handle) {
    _tagSYSINS* r = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &r) != SVC_OK) return 0xFFFFFFFF;
    uint32_t state = r->state & SVC_LOAD_STATE_MASK;
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &r);
    return state;
  }

  void Target(uint64_t handle) { SetVariantQword(&record_[0], handle); }

  uint64_t conn_ = 0;
  _tagVariant record_[SVC_CONTROL_VARIANTS];
};

TEST_F(ServiceControlTest, SupportInstanceOffersTheSupportService) {
  uint64_t found = 0;
  ASSERT_EQ(SvcGetServiceInstance(SVC_SERVICE_ID_SUP, &found), SVC_OK);
  EXPECT_EQ(found, SvcGetGlobalDataEx()->supInstance);
  EXPECT_EQ(SvcPing(conn_), SVC_OK);
  EXPECT_EQ(SvcPing(0x40001000000FFFull), SVC_CONNECTION_INVALID);
}

TEST_F(ServiceControlTest, QueryFillsTheRegistrationVariants) {
  // Every element gets the same mark first, so that an element the query wrote can be told from
  // one it left alone.
  for (_tagVariant& v : record_) {
    v.type = VARIANT_ULONG;
    v.value.u32 = 0xABCD;
  }
  ASSERT_EQ(SvcControl(conn_, SVC_CONTROL_QUERY, record_), SVC_OK);
  uint32_t expected[3] = {};
  PrvGetRegistrationState(&expected[0], &expected[1], &expected[2]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(record_[i].type, static_cast<uint32_t>(VARIANT_ULONG)) << i;
    EXPECT_EQ(record_[i].value.u32, expected[i]) << i;
  }
  // The rest of the record comes back as sent.
  EXPECT_EQ(record_[3].value.u32, 0xABCDu);
  EXPECT_EQ(record_[19].value.u32, 0xABCDu);
}

TEST_F(ServiceControlTest, CodesAndRefusals) {
  const uint64_t sup = SvcGetGlobalDataEx()->supInstance;
  // Registering needs no target and succeeds with handle 0. Codes 5 and 0xFFFFFFFF share one
  // refusal, and the support instance refuses stop, start and release alike.
  struct Case {
    uint32_t code;
    uint64_t target;
    uint32_t expected;
  } cases[] = {
      {SVC_CONTROL_REGISTER, 0, SVC_OK},           {5, 0, SVC_NOT_INITIALISED},
      {0xFFFFFFFF, 0, SVC_NOT_INITIALISED},        {SVC_CONTROL_STOP, sup, SVC_NOT_SUPPORTED},
      {SVC_CONTROL_START, sup, SVC_NOT_SUPPORTED}, {SVC_CONTROL_RELEASE, sup, SVC_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    Target(c.target);
    EXPECT_EQ(SvcControl(conn_, c.code, record_), c.expected) << c.code;
  }
  // The refusals must come before any state change: the support instance still runs after a stop
  // and a release were asked of it.
  EXPECT_EQ(LoadState(sup), SVC_LOAD_RUNNING);
  // A handle that names no instance: the handle table's refusal.
  Target(0x10001000000FFFull);
  EXPECT_NE(SvcControl(conn_, SVC_CONTROL_STOP, record_), SVC_OK);
  EXPECT_EQ(SvcControl(conn_, SVC_CONTROL_QUERY, nullptr), SVC_BAD_ARGUMENT);
}

TEST_F(ServiceControlTest, StopsStartsAndReleasesAnotherInstance) {
  uint64_t handle = 0;
  ASSERT_EQ(
      SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "target", &handle),
      SVC_OK);
  // The handle stays in element 0 for all three controls, so each call must leave it there for the
  // next one.
  Target(handle);
  ASSERT_EQ(SvcControl(conn_, SVC_CONTROL_STOP, record_), SVC_OK);
  EXPECT_EQ(LoadState(handle), SVC_LOAD_STOPPED);
  ASSERT_EQ(SvcControl(conn_, SVC_CONTROL_START, record_), SVC_OK);
  EXPECT_EQ(LoadState(handle), SVC_LOAD_RUNNING);
  ASSERT_EQ(SvcControl(conn_, SVC_CONTROL_RELEASE, record_), SVC_OK);
  // After the release the handle itself is dead, which is why this asks for its validity and does
  // not read a load state.
  EXPECT_EQ(SvcIsInstanceResourceValid(handle), 0u);
}

TEST_F(ServiceControlTest, AShortControlRequestIsRefused) {
  std::vector<uint8_t> packet(SVC_CONTROL_REQUEST_LENGTH, 0);
  _tagSYSCMD_HDR* header = reinterpret_cast<_tagSYSCMD_HDR*>(packet.data());
  EXPECT_EQ(SvcControlService(nullptr, 0, SVC_CONTROL_REPLY_LENGTH, header), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcControlService(nullptr, 0, SVC_CONTROL_REQUEST_LENGTH, nullptr), SVC_BAD_ARGUMENT);
  // A whole request is answered with the record after the header.
  uint32_t marker = 0x5A5A5A5A;
  // Marks the value of the fourth variant: three whole variants are skipped, then the 8 bytes
  // before the value. The same place is read below relative to the header's end, which shows that
  // the handler moved the record from the request's offset to the reply's.
  memcpy(packet.data() + SVC_CONTROL_REQUEST_RECORD_OFFSET + 3 * sizeof(_tagVariant) + 8, &marker,
         4);
  EXPECT_EQ(SvcControlService(nullptr, 0, SVC_CONTROL_REQUEST_LENGTH, header), SVC_OK);
  EXPECT_EQ(header->commandLength, static_cast<uint32_t>(SVC_CONTROL_REPLY_LENGTH));
  uint32_t moved = 0;
  memcpy(&moved, packet.data() + SYS_CMD_HEADER_LENGTH + 3 * sizeof(_tagVariant) + 8, 4);
  EXPECT_EQ(moved, marker);
}

}  // namespace

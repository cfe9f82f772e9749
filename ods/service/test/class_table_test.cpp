// The class table and the command table of the module loaded in process.
#include <gtest/gtest.h>

#include "ods/service/test/support/ods_service_suite.h"

namespace {

using ClassTableTest = OdsServiceSuite;

// Ids up to 4095 can be registered and 4096 is refused with 3000. A taken id answers 3033 even to
// its own holder, so registering twice is not harmless repetition.
TEST_F(ClassTableTest, RegistrationChecksTheIdAndTheHolder) {
  uint64_t mine = 0x1000100000042ull, other = 0x1000100000043ull;
  EXPECT_EQ(OdsClsRegisterClass(&mine, 4095), 0u);
  EXPECT_EQ(OdsClsGetClassDriverResource(4095), mine);
  EXPECT_EQ(OdsClsRegisterClass(&mine, 4096), 3000u);
  EXPECT_EQ(OdsClsRegisterClass(&mine, 4095), 3033u);
  EXPECT_EQ(OdsClsRegisterClass(&other, 4095), 3033u);
  // Only the holder can free an id; the lookup after this shows that the refused call left the
  // entry in place.
  EXPECT_EQ(OdsClsDeregisterClass(&other, 4095), 3000u);
  EXPECT_EQ(OdsClsGetClassDriverResource(4095), mine);
  EXPECT_EQ(OdsClsDeregisterClass(&mine, 4095), 0u);
  EXPECT_EQ(OdsClsDeregisterClass(&mine, 4095), 0u);  // free already
  EXPECT_EQ(OdsClsDeregisterClass(&mine, 4096), 3000u);
  EXPECT_EQ(OdsClsGetClassDriverResource(4096), 0u);
  _tagSYSINS* record = nullptr;
  // 4095 is a valid id but free again by now, and a free class gives the same 3000 as one out of
  // range.
  EXPECT_EQ(OdsClsGetClassEx(__FILE__, __LINE__, 4095, &record), 3000u);
}

TEST_F(ClassTableTest, GetClassPinsTheDriverAndItForwardsToTheDefaults) {
  FakeDriver driver({44});
  _tagSYSINS* record = nullptr;
  ASSERT_EQ(OdsClsGetClassEx(__FILE__, __LINE__, 44, &record), 0u);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->handle, driver.handle());
  // Opcodes the driver leaves to the default handler.
  EXPECT_EQ(SvcCallDriver(record, IOCMD_CONFIG, nullptr), 36u);
  EXPECT_EQ(OdsClsClassIoCommand(record, 0x6000013, nullptr), 3u);
  _tagVariant object[1] = {};  // the whole-object read of no object
  EXPECT_EQ(OdsClsClassIoCommand(record, IOCMD_ODS_READ_OBJECT, object), 36u);
  // The put takes the address of the pointer and clears it, so the record cannot be used
  // afterwards. It comes before driver goes out of scope.
  EXPECT_EQ(OdsClsPutClassEx(__FILE__, __LINE__, 44, &record), 0u);
  EXPECT_EQ(record, nullptr);
}

// 3 means a slot in the table without a handler, 36 a number beyond its end; 11 is already beyond.
TEST_F(ClassTableTest, CommandsWithoutHandlersAnswer3AndPastTheTable36) {
  const struct {
    uint32_t command;
    uint32_t status;
  } cases[] = {{0, 3}, {8, 3}, {11, 36}, {200, 36}};
  for (const auto& one : cases)
    EXPECT_EQ(Send(conn_, one.command, 64, [](uint8_t*) {}), one.status) << one.command;
}

}  // namespace

// Run, stop and delete of a registered driver object reach its instance
// through the support service, with the catalog lock let go meanwhile.
#include "dtb/service/driver_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dtb/service/delete_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_control.h"
#include "dtb/service/object_id_utilities.h"
#include "dtb/service/put_property.h"
#include "dtb/service/registration.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/core/handle_table.h"
#include "sup/service/instance.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"

namespace {

// Registers a running test instance as a driver object and checks that stopping, running or
// deleting the object acts on the instance behind it. SetUp starts the instance, and
// RegisterTarget enters it in the catalog below a host object. Control and DtbClsDeleteObject then
// work on the catalog side, while LoadState looks at the instance directly, so the two can be
// compared. An object made with Add alone has no instance behind it and covers the other case.
const _tagGuid kNode = {{0x11, 0x22, 0x33, 0x44}};

// Built over ModuleSuite because the instance is started from one of its test modules.
class DriverControlTest : public CatalogFixtureOn<ModuleSuite> {
 protected:
  void SetUp() override {
    CatalogFixtureOn<ModuleSuite>::SetUp();
    ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE,
                                          TestModules::Name("tst").c_str(), "target", &instance_),
              0u);
  }
  void TearDown() override {
    // The lock is let go while registration ends and the instance stops, and is taken again before
    // the base tears the catalog down.
    PrvUnlockCatalog();
    PrvRegDeinitialize();
    // The status is not looked at: after the deletion test the instance is already gone.
    SvcStopAndReleaseInstance(instance_);
    PrvLockCatalog();
    CatalogFixtureOn<ModuleSuite>::TearDown();
  }
  // The test instance registered below a host, with flags of a running one.
  _tagGuid RegisterTarget() {
    _tagDTBREGOBJ host = {}, target = {};
    host.nodeGuid = target.nodeGuid = kNode;
    host.instance = 1;
    host.classId = DTB_CLASS_HOST;
    host.flags = 1;
    // Registration fills in the host's objectId, which the target needs as its parent, so the host
    // has to come first.
    EXPECT_EQ(DtbClsRegisterObject(0, &host, "machine"), 0u);
    target.parentId = host.objectId;
    target.instance = instance_;
    target.classId = 1280;
    target.flags = 1;
    EXPECT_EQ(DtbClsRegisterObject(0, &target, "target"), 0u);
    EXPECT_EQ(target.status, 0u);
    return target.objectId;
  }
  // Returns ~0u when the handle no longer leads to an instance. The state is copied out before
  // SvcPutPointer gives the record back, as it must not be read after that.
  uint32_t LoadState() {
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, instance_, &record) != 0) return ~0u;
    const uint32_t state = record->state & SVC_LOAD_STATE_MASK;
    SvcPutPointer(HANDLE_TYPE_INSTANCE, instance_, &record);
    return state;
  }
  uint32_t Stopped(const _tagGuid& id) {
    // Starts at a value that is neither 0 nor 1, so a read that delivers nothing cannot pass for
    // an answer.
    uint32_t value = ~0u;
    EXPECT_EQ(DtbClsGetProperty(&request_, &id, DTB_PROP_DRIVER_STOPPED, sizeof(value), 0, &value),
              0u);
    return value;
  }
  uint32_t Control(const _tagGuid& id, uint32_t code) {
    // Fresh and zeroed for each call, so nothing carries over from one control code to the next.
    _tagVariant variants[DTB_CONTROL_VARIANTS] = {};
    return DtbClsControlObject(&request_, &id, code, variants);
  }

  uint64_t instance_ = 0;
};

TEST_F(DriverControlTest, StopAndRunReachTheInstanceAndKeepTheStoppedBit) {
  const _tagGuid target = RegisterTarget();
  ASSERT_EQ(Control(target, DTB_CONTROL_STOP), 0u);
  EXPECT_EQ(LoadState(), static_cast<uint32_t>(SVC_LOAD_STOPPED));
  EXPECT_EQ(Stopped(target), 1u);

  ASSERT_EQ(Control(target, DTB_CONTROL_RUN), 0u);
  EXPECT_EQ(LoadState(), static_cast<uint32_t>(SVC_LOAD_RUNNING));
  EXPECT_EQ(Stopped(target), 0u);
}

TEST_F(DriverControlTest, DeletingADriverObjectReleasesItsInstanceFirst) {
  const _tagGuid target = RegisterTarget();
  ASSERT_EQ(DtbClsDeleteObject(&request_, &target, 0), 0u);
  _tagSYSINS* record = nullptr;
  // The handle itself must be dead, which says more than a stopped state would.
  EXPECT_NE(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance_, &record), 0u);
  _tagDTBPRIMARY primary;
  EXPECT_NE(DtbClsReadPrimary(&request_, &target, &primary), 0u);
  // No instance stands behind this one: it goes all the same.
  _tagGuid container = {}, loose = {};
  ASSERT_EQ(Add(root_, 1032, "drivers", &container), 0u);
  ASSERT_EQ(Add(container, 1280, "loose", &loose), 0u);
  EXPECT_EQ(DtbClsDeleteObject(&request_, &loose, 0), 0u);
  EXPECT_NE(DtbClsReadPrimary(&request_, &loose, &primary), 0u);
}

TEST_F(DriverControlTest, AnObjectNoInstanceRegisteredGives64AndStaysAsItWas) {
  _tagGuid container = {}, loose = {};
  ASSERT_EQ(Add(root_, 1032, "drivers", &container), 0u);
  ASSERT_EQ(Add(container, 1280, "loose", &loose), 0u);
  // The fixture's instance is running but was never registered, so no instance belongs to this
  // object and the control call finds none.
  EXPECT_EQ(Control(loose, DTB_CONTROL_STOP), 64u);
  EXPECT_EQ(Stopped(loose), 0u);
  // The request must not fall through to the unregistered instance of the fixture.
  EXPECT_EQ(LoadState(), static_cast<uint32_t>(SVC_LOAD_RUNNING));
}

}  // namespace

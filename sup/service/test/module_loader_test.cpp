// The module loader over the test module libraries: loading once per name,
// pins, unloading with the last user, and the load failures.
#include "sup/service/module_loader.h"

#include <gtest/gtest.h>

#include "sup/config/macro_context.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/test/support/event_log.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"
#include "sup/test/support/trace_capture.h"

namespace {

// The library is started once for all tests here, and there is no check after each one, so every
// test has to release the modules it loads itself.
class ModuleLoaderTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = 0x1 | 0x2 | 0x20000;

  static void SetUpTestSuite() {
    LibraryMachine::Create("module_loader_test");
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
  }

  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  // Tests compare this with a value taken at their start rather than with a fixed number, since
  // the support library's own module is already in the table.
  static uint32_t ModuleCount() {
    uint32_t count = 0;
    SvcGetResourceCountOfType(HANDLE_TYPE_MODULE, &count);
    return count;
  }
};

TEST_F(ModuleLoaderTest, LoadingTwiceMapsTheLibraryOnceUntilTheLastRelease) {
  // The checks below read the mapping as a result of this test, so a library left over from
  // elsewhere must stop it here.
  ASSERT_FALSE(TestModules::Mapped("tst"));
  const uint32_t before = ModuleCount();
  EventLog events;
  TraceCapture trace({MODULE});

  uint64_t first = 0, second = 0;
  _tagSYSMOD *a = nullptr, *b = nullptr;
  ASSERT_EQ(SvcAllocateModule(TestModules::Name("tst").c_str(), &first, &a), SVC_OK);
  // Names compare without case.
  ASSERT_EQ(SvcAllocateModule(TestModules::Name("TST").c_str(), &second, &b), SVC_OK);
  // The second load returns the same handle and the same record but counts as another user, so two
  // releases are needed.
  EXPECT_EQ(first, second);
  EXPECT_EQ(a, b);
  // The record is packed: fields are copied before gtest binds them.
  const uint64_t handle = a->moduleHandle;
  const HANDLE library = a->library;
  EXPECT_EQ(handle, first);
  EXPECT_NE(library, nullptr);
  EXPECT_EQ(ModuleCount(), before + 1);
  // This message quotes the name as requested, "TST", while the one after the first release shows
  // the stored name, "tst".
  EXPECT_TRUE(trace.Contains("Mod: Driver TST is already loaded, reusing module"));
  EXPECT_EQ(events.Texts(0x10005), std::vector<std::string>{"tst"});

  // Releasing clears the caller's pointer. The library stays mapped and no unload event is raised,
  // because the second user remains.
  EXPECT_EQ(SvcReleaseModule(first, &a), SVC_OK);
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(TestModules::Mapped("tst"));
  EXPECT_TRUE(trace.Contains("Mod: Driver tst is still in use, remaining loaded"));
  EXPECT_TRUE(events.Texts(0x10006).empty());

  EXPECT_EQ(SvcReleaseModule(second, &b), SVC_OK);
  EXPECT_FALSE(TestModules::Mapped("tst"));
  EXPECT_EQ(events.Texts(0x10006), std::vector<std::string>{"tst"});
  EXPECT_EQ(ModuleCount(), before);
  // The handle is gone with the library.
  _tagSYSMOD* stale = nullptr;
  // The copy of the handle is used because the releases above have already set a and b to null.
  EXPECT_NE(SvcGetPointer(HANDLE_TYPE_MODULE, handle, &stale), SVC_OK);
}

TEST_F(ModuleLoaderTest, LoadFailuresAreReturnedAndLeaveNothingLoaded) {
  const uint32_t before = ModuleCount();
  struct {
    const char* module;
    uint32_t status;
  } const rows[] = {{"bad", 5}, {"nosuch", 40}};
  for (const auto& row : rows) {
    TraceCapture trace({CRITICAL});
    // Both outputs start with a value other than null, so the checks below prove that a failed
    // load clears them.
    uint64_t handle = 1;
    _tagSYSMOD* module = reinterpret_cast<_tagSYSMOD*>(1);
    EXPECT_EQ(SvcAllocateModule(TestModules::Name(row.module).c_str(), &handle, &module),
              row.status)
        << row.module;
    EXPECT_EQ(handle, 0u) << row.module;
    EXPECT_EQ(module, nullptr) << row.module;
    EXPECT_FALSE(TestModules::Mapped(row.module)) << row.module;
    EXPECT_EQ(ModuleCount(), before) << row.module;
    // Comparing the whole list also proves that nothing else was logged as critical. 126 is the
    // Windows error ERROR_MOD_NOT_FOUND.
    if (row.status == 40) {
      EXPECT_EQ(trace.Texts(),
                std::vector<std::string>{"Msg: Failed to load library " +
                                         TestModules::LibraryPath("nosuch") + " Last error: 126"});
    }
  }
}

TEST_F(ModuleLoaderTest, MacrosInTheNameAreExpandedBeforeItIsSplit) {
  // Name with an empty argument gives just the part before the module name, so the macro followed
  // by "tst" expands to the same text as Name("tst").
  ASSERT_EQ(SvcSetCustomKey(0, "testmoduledir", TestModules::Name("").c_str()), SVC_OK);
  uint64_t handle = 0;
  _tagSYSMOD* module = nullptr;
  ASSERT_EQ(SvcAllocateModule("$testmoduledir$tst", &handle, &module), SVC_OK);
  // Only the last part is kept as the module's name. Splitting before the expansion would have
  // left the directory in it.
  EXPECT_STREQ(module->name, "tst");
  EXPECT_EQ(SvcReleaseModule(handle, &module), SVC_OK);
  EXPECT_FALSE(TestModules::Mapped("tst"));
  SvcSetCustomKey(0, "testmoduledir", nullptr);
}

TEST_F(ModuleLoaderTest, SupIsTheSupportLibraryItself) {
  _tagSYSINS* sup = nullptr;
  const uint64_t supInstance = SvcGetGlobalDataEx()->supInstance;
  // The pin is needed only to read the module handle from the sup instance's record, and is
  // dropped before the load.
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, supInstance, &sup), SVC_OK);
  const uint64_t supModule = sup->module;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, supInstance, &sup);

  uint64_t handle = 0;
  _tagSYSMOD* module = nullptr;
  ASSERT_EQ(SvcAllocateModule("sup", &handle, &module), SVC_OK);
  // No second library is loaded: the load finds the module that the sup instance already uses.
  EXPECT_EQ(handle, supModule);
  const uint32_t classId = module->classId;
  EXPECT_EQ(classId, SVC_INSTANCE_TYPE_SUP);
  // Gives back only the use taken above; the sup instance keeps its own.
  EXPECT_EQ(SvcReleaseModule(handle, &module), SVC_OK);
}

TEST_F(ModuleLoaderTest, AZeroFatalErrorLeavesTheRecordedOne) {
  SvcSetFatalError(1619);
  SvcSetFatalError(0);
  EXPECT_EQ(SvcGetFatalError(), 1619u);
  // Written directly, because SvcSetFatalError(0) has no effect, as just shown, and 1619 would
  // otherwise remain for later tests.
  SvcGetGlobalDataEx()->fatalError = 0;
}

TEST_F(ModuleLoaderTest, ReleasingWithAForeignPointerChangesNothing) {
  uint64_t handle = 0;
  _tagSYSMOD* module = nullptr;
  ASSERT_EQ(SvcAllocateModule(TestModules::Name("tst").c_str(), &handle, &module), SVC_OK);
  // A zeroed record at another address: the handle is valid, but the pointer does not belong to
  // it.
  _tagSYSMOD other{};
  _tagSYSMOD* wrong = &other;
  EXPECT_NE(SvcReleaseModule(handle, &wrong), SVC_OK);
  EXPECT_TRUE(TestModules::Mapped("tst"));
  // One release with the right pointer still succeeds and unloads the library, so the refused one
  // did not use up the reference.
  EXPECT_EQ(SvcReleaseModule(handle, &module), SVC_OK);
  EXPECT_FALSE(TestModules::Mapped("tst"));
}

}  // namespace

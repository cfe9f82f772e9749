// The driver and instance classes: a class-based service module ("cls")
// loaded, started and asked over a local-instance connection; its thrown
// errors come back as status codes. The instance class on its own.
#include "sup++/service/y_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/module_loader.h"
#include "sup/service/service_registry.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"
#include "sup/trace/trace_sink.h"

namespace {

// Loads the class-based module "cls" and follows its driver through allocation, start, requests
// and stop, then tries the instance and driver classes without a module. The fixture notes the
// live objects before a test and demands afterwards that none are left, that the service id is
// free and that both test modules are unmapped. So a test has to give back its connections, record
// pointers and instances before it ends. Send and Get are the two ways of looking in: through a
// command, and directly at the instance record.
constexpr uint32_t kService = 0x7E570C15;
const std::string kCls = TestModules::Name("cls");
const std::string kTst = TestModules::Name("tst");

class DriverTest : public ModuleSuite {
 protected:
  // The first connection grows its handle table once: before the counts.
  static void SetUpTestSuite() {
    StartSuite();
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
  }

  void SetUp() override { live_.Take(); }

  // Makes a leak fail the test that caused it. A module still mapped usually means that an
  // instance or module handle was not released.
  void TearDown() override {
    live_.ExpectNoneLeft();
    uint64_t found = 0;
    EXPECT_EQ(SvcGetServiceInstance(kService, &found), SVC_SERVICE_NOT_REGISTERED);
    EXPECT_FALSE(TestModules::Mapped("cls"));
    EXPECT_FALSE(TestModules::Mapped("tst"));
  }

  // Sends the command; the status and the reply's text.
  static uint32_t Send(uint64_t conn, uint32_t commandId, std::string* text = nullptr) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, kService, commandId, 48, &packet);
    // Nothing was allocated in this case, so there is no command to release.
    if (status != SVC_OK) return status;
    status = SvcSubmitRequest(conn, &packet);
    // The submit takes the address of the pointer, and on success packet is read as the reply. The
    // text follows the 48-byte header and ends with a zero: for "alpha" commandLength is 48 + 5 +
    // 1 = 54, and 54 - 48 - 1 gives 5 characters.
    if (status == SVC_OK && text)
      text->assign(reinterpret_cast<char*>(packet) + 48, packet->commandLength - 48 - 1);
    SvcReleaseCommand(conn);
    return status;
  }

  struct Facts {
    // These values come back unchanged when the handle cannot be resolved, and 0xFF then fails the
    // comparison with an expected load state.
    uint32_t loadState = 0xFF, word8 = 0, word9 = 0, word20 = 0;
    bool ownedByObject = false;
  };
  static Facts Get(uint64_t handle) {
    Facts facts;
    _tagSYSINS* r = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &r) != SVC_OK) return facts;
    facts.loadState = r->state & SVC_LOAD_STATE_MASK;
    facts.word8 = r->registration[8];
    facts.word9 = r->registration[9];
    facts.word20 = r->registration[20];
    auto* object = static_cast<TQ::YInstance*>(r->classObject);
    // Checks the link both ways: the record names its class object, and that object converts back
    // to the same record.
    facts.ownedByObject = object && static_cast<_tagSYSINS*>(*object) == r;
    // Pairs with SvcGetPointer above; the facts are copied out, so nothing points into the record
    // afterwards.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &r);
    return facts;
  }

  LiveObjects live_;
};

TEST_F(DriverTest, TheDriverFillsTheModuleDescriptor) {
  uint64_t handle = 0;
  _tagSYSMOD* module = nullptr;
  // The module is allocated without an instance, so what is read below was filled in by loading it
  // alone.
  ASSERT_EQ(SvcAllocateModule(kCls.c_str(), &handle, &module), SVC_OK);
  EXPECT_EQ(module->classId, 0x7E58u);
  EXPECT_STREQ(module->name, "cls");
  EXPECT_STREQ(module->description, "Class test module");
  EXPECT_STREQ(module->text2, "second");
  EXPECT_STREQ(module->text3, "third");
  EXPECT_EQ(module->flags & SYSMOD_MULTIPLE_INSTANCES, 0u);
  EXPECT_EQ(module->instanceSize, 0u);
  // The descriptor is packed: its pointers are read into aligned copies.
  SYSMOD_DRIVER_ENTRY entry = module->driverEntry;
  void* object = module->driverObject;
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(object, nullptr);
  // The descriptor holds an untyped pointer, so this cast is right only because the module's
  // driver is known to be a YServiceDriver.
  auto* driver = static_cast<TQ::YServiceDriver*>(object);
  EXPECT_EQ(driver->GetServiceId(), kService);
  EXPECT_STREQ(driver->GetClassTag(), "YDriver");
  // A detect that the driver does not override finds the module fitting.
  EXPECT_EQ(entry(nullptr, IOCMD_DETECT, nullptr), SVC_OK);
  EXPECT_EQ(SvcReleaseModule(handle, &module), SVC_OK);
}

TEST_F(DriverTest, AStartedServiceDriverAnswersAndItsErrorsBecomeStatusCodes) {
  uint64_t instance = 0;
  ASSERT_EQ(
      SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, kCls.c_str(), "alpha", &instance),
      SVC_OK);
  Facts facts = Get(instance);
  EXPECT_EQ(facts.loadState, SVC_LOAD_RUNNING);
  EXPECT_TRUE(facts.ownedByObject);
  EXPECT_EQ(facts.word20, 1u);  // Initialize ran once
  EXPECT_EQ(facts.word8, kService);
  EXPECT_EQ(facts.word9, 1u);
  uint64_t found = 0;
  // Looks the service up by its id, the same way a command finds it, and must arrive at the
  // instance just started.
  ASSERT_EQ(SvcGetServiceInstance(kService, &found), SVC_OK);
  EXPECT_EQ(found, instance);

  uint64_t conn = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), SVC_OK);
  std::string text;
  // Command 1 replies with the name the instance was allocated under, which shows that the request
  // reached this instance.
  EXPECT_EQ(Send(conn, 1, &text), SVC_OK);
  EXPECT_EQ(text, "alpha");
  EXPECT_EQ(Send(conn, 2), 64u);  // the handler's thrown TQ::YError
  EXPECT_EQ(Send(conn, 9), SVC_NOT_INITIALISED);
  EXPECT_EQ(SvcReleaseConnection(conn), SVC_OK);

  // Opcodes the base class answers: the default PreRegister gives 3 (the
  // registration reads it as success), configuration does nothing, others 3.
  EXPECT_EQ(SvcCallDriverByResource(instance, IOCMD_PRE_REGISTER, nullptr), SVC_NOT_INITIALISED);
  _tagVariant config[4] = {};
  config[0].value.u32 = 1;
  EXPECT_EQ(SvcCallDriverByResource(instance, IOCMD_CONFIG, config), SVC_OK);
  _tagVariant post[2] = {};
  EXPECT_EQ(SvcCallDriverByResource(instance, IOCMD_POST_REGISTER, post), SVC_OK);
  EXPECT_EQ(SvcCallDriverByResource(instance, 0x1000099, nullptr), SVC_NOT_INITIALISED);

  // The stop takes the service away.
  ASSERT_EQ(SvcStopInstance(instance), SVC_OK);
  // A stopped instance still has its record, so its state can be read until the release below.
  EXPECT_EQ(Get(instance).loadState, SVC_LOAD_STOPPED);
  EXPECT_EQ(SvcGetServiceInstance(kService, &found), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_EQ(SvcReleaseInstance(instance), SVC_OK);
}

// Watches the trace of the load-state change for the service entry.
struct StopWatch {
  bool seen = false;
  // Starts as true so that a sink that is never called fails the test instead of passing it.
  bool registeredThen = true;
  static void Sink(void* ctx, const char*, const char* line) {
    auto* self = static_cast<StopWatch*>(ctx);
    // Other trace lines arrive here too; the exact text picks the update of the instance "gamma",
    // and the service ids are looked at in that very moment.
    if (strcmp(line, "Reg: Updated instance gamma") != 0) return;
    self->seen = true;
    self->registeredThen = false;
    for (uint32_t id : SvcGetGlobalDataEx()->serviceIds) self->registeredThen |= id == kService;
  }
};

TEST_F(DriverTest, StopRemovesTheServiceBeforeTheLoadStateDrops) {
  uint64_t instance = 0;
  ASSERT_EQ(
      SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, kCls.c_str(), "gamma", &instance),
      SVC_OK);
  StopWatch watch;
  // A reference into the global trace mask: the watched line is written only while this entry is
  // on. The old value is put back after the stop.
  uint8_t& enabled = SvcGetGlobalDataEx()->traceEnabled[REGISTRAR];
  const uint8_t wasEnabled = enabled;
  enabled = 1;
  TraceSink previous = TraceSetSink(StopWatch::Sink, &watch);
  EXPECT_EQ(SvcStopInstance(instance), SVC_OK);
  // The sink holds the address of a local, so the previous one must be back before watch goes out
  // of scope.
  TraceSetSink(previous.fn, previous.ctx);
  enabled = wasEnabled;
  EXPECT_TRUE(watch.seen);
  EXPECT_FALSE(watch.registeredThen);
  EXPECT_EQ(SvcReleaseInstance(instance), SVC_OK);
}

TEST_F(DriverTest, AServiceIdInUseKeepsTheInstanceStopped) {
  uint64_t holder = 0;
  // The holder is never started; registering the service by hand on its record is enough to occupy
  // the id.
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kTst.c_str(), "holder", &holder), SVC_OK);
  _tagSYSINS* held = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, holder, &held), SVC_OK);
  ASSERT_EQ(SvcRegisterService(held, "taken", kService, 1), SVC_OK);

  uint64_t instance = 0;
  ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_ANY_TYPE, kCls.c_str(), "beta", &instance), SVC_OK);
  // The start fails while registering the service. The instance must end up stopped, and the
  // lookup below must still find the holder, so the failed start took nothing from it.
  EXPECT_EQ(SvcStartInstance(instance, 0), SVC_BAD_ARGUMENT);
  EXPECT_EQ(Get(instance).loadState, SVC_LOAD_STOPPED);
  uint64_t found = 0;
  EXPECT_EQ(SvcGetServiceInstance(kService, &found), SVC_OK);
  EXPECT_EQ(found, holder);
  EXPECT_EQ(SvcReleaseInstance(instance), SVC_OK);

  // The order matters: the service is deregistered through the record, then the pointer is given
  // back, and the instance is released last.
  EXPECT_EQ(SvcDeregisterService(held), SVC_OK);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, holder, &held);
  EXPECT_EQ(SvcReleaseInstance(holder), SVC_OK);
}

TEST_F(DriverTest, InstanceWordsIdAndDriver) {
  TQ::YInstance instance;
  _tagSYSINS* record = instance;
  EXPECT_EQ(record->classObject, &instance);
  // There are 24 words, numbered 0 to 23, so 23 is the last that works and 24 is refused for
  // reading and writing alike.
  instance.SetOtherInfo(23, 77);
  EXPECT_EQ(instance.GetOtherInfo(23), 77u);
  EXPECT_EQ(record->registration[23], 77u);
  EXPECT_EQ(Thrown([&] { instance.GetOtherInfo(24); }).GetCcode(), SVC_BAD_ARGUMENT);
  EXPECT_EQ(Thrown([&] { instance.SetOtherInfo(24, 1); }).GetCcode(), SVC_BAD_ARGUMENT);
  TQ::YError missing = Thrown([&] { instance.GetObjectId(); });
  EXPECT_EQ(missing.GetCcode(), 104u);
  EXPECT_STREQ(missing.GetFunction(), "TQ::YInstance::GetObjectId");
  // Filling in the id is not enough; GetObjectId goes by the state bit set on the next line, and
  // threw before it was there.
  record->catalogObjectId = {{1, 2, 3, 4}};
  record->state |= SVC_INSTANCE_OBJECT_ID_VALID;
  EXPECT_TRUE(instance.GetObjectId() == TQ::YGuid(1, 2, 3, 4));
  // This instance was built on its own, without a driver behind it.
  EXPECT_EQ(Thrown([&] { instance.GetDriver(); }).GetCcode(), SVC_BAD_ARGUMENT);
  // Leaves its mark as a state bit in the record, which is what the next line looks for.
  instance.InstanceUpdated();
  EXPECT_NE(record->state & SVC_INSTANCE_REGISTRATION_CHANGED, 0u);
  strcpy(record->name, "named");
  EXPECT_EQ(std::string(instance.LogicalName()), "named");
}

TEST_F(DriverTest, TheDriverEntryLetsNoErrorOut) {
  TQ::YDriver driver(0, 0x7E59, "plain", "Plain driver", "", "");
  TQ::YInstance instance;
  _tagSYSINS* record = instance;
  // The entry is called directly, as a loader would do it, so an exception getting out would fail
  // the test. Errors have to come back as a status instead, including those for missing arguments,
  // a missing record and a missing driver.
  EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, record, IOCMD_DETECT, nullptr), SVC_OK);
  EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, record, 0x1000099, nullptr), SVC_NOT_INITIALISED);
  EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, record, IOCMD_POST_REGISTER, nullptr),
            SVC_BAD_ARGUMENT);
  EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, nullptr, IOCMD_START, nullptr), SVC_BAD_ARGUMENT);
  EXPECT_EQ(TQ::YDriverBase::DriverEntry(nullptr, record, IOCMD_START, nullptr), SVC_BAD_ARGUMENT);
  // A copy describes itself.
  TQ::YDriver copy(driver);
  void* object = copy.GetModule()->driverObject;
  const char* name = copy.GetModule()->name;
  const char* original = driver.GetModule()->name;
  // If the copy still named the original here, calls through its descriptor would reach the
  // original, even after that was destroyed.
  EXPECT_EQ(object, &copy);
  EXPECT_STREQ(name, "plain");
  // Compares addresses, not text: the names read the same, but each descriptor must hold its own.
  EXPECT_NE(name, original);
}

}  // namespace

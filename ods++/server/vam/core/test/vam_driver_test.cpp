// The volume agent's driver in the test process: detection per Windows
// version, the snapshot result codes its errors map, the routing of the
// class opcodes, and what its entry answers for exceptions that are not
// TQ::YError.
#include "ods++/server/vam/core/vam_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "dtb++/client/y_ent_path.h"
#include "ods/service/class_driver.h"
#include "ods++/server/vam/core/win/yv60driver.h"
#include "ods++/server/vam/core/y_vam_driver_base.h"
#include "platform/module_library.h"
#include "platform/vss_trace_messages.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

// Each test builds its drivers on the stack and reaches them in one of two ways: by calling the
// static DriverEntry, or by building a TQ::YError that names the driver and reading what its codes
// and text have become.
class VamDriverTest : public VamSuite {
 protected:
  void TearDown() override {
    // Puts the full message table back after every test, because a test may register a
    // vsstrace.dll with messages of its own, and later tests expect the usual texts.
    platform::AddSystemLibrary({"vsstrace.dll", {}, platform::VssTraceMessages()});
    VamSuite::TearDown();
  }

  // Builds a COM error in the name of a driver. With a null driver it gives the same error
  // unmapped by any driver, which serves as the baseline for comparisons.
  static TQ::YError Com(uint32_t code, const TQ::YDriver* driver) {
    return TQ::YError(SUP_EXC, code, TQ::YERROR_KIND_COM, __LINE__, "test", "test", driver);
  }
};

TEST_F(VamDriverTest, EachBuildDetectsItsWindowsVersions) {
  // A row gives a version and the status each driver must answer: 0 where it accepts the version,
  // 105 where it refuses. YV60Driver accepts both 6.1 and 6.0, while the other two accept one row
  // each, 5.2 and 5.1.
  const struct {
    uint32_t major, minor;
    uint32_t v60, v52, v51;
  } rows[] = {{6, 1, 0, 105, 105}, {6, 0, 0, 105, 105}, {5, 2, 105, 0, 105}, {5, 1, 105, 105, 0}};
  YV60Driver v60;
  YV52Driver v52;
  YV51Driver v51;
  for (const auto& row : rows) {
    SetOsVersion(row.major, row.minor);
    const std::string version = std::to_string(row.major) + "." + std::to_string(row.minor);
    // Handle and arguments are null, so detection has to work before there is a manager. The entry
    // turns a refusal into a return value instead of letting the exception out.
    EXPECT_EQ(TQ::YDriverBase::DriverEntry(&v60, nullptr, IOCMD_DETECT, nullptr), row.v60)
        << version;
    EXPECT_EQ(TQ::YDriverBase::DriverEntry(&v52, nullptr, IOCMD_DETECT, nullptr), row.v52)
        << version;
    EXPECT_EQ(TQ::YDriverBase::DriverEntry(&v51, nullptr, IOCMD_DETECT, nullptr), row.v51)
        << version;
  }
  SetOsVersion(6, 1);
  // Called directly, Detect lets its exception through, so the test can see the function name and
  // message mask that the entry's plain 105 does not carry.
  const TQ::YError error = Thrown([&] { v52.Detect(); });
  EXPECT_STREQ(error.GetFunction(), "YV52Driver::Detect");
  EXPECT_EQ(error.GetMessageMask(), VAM_EXC);
  EXPECT_STREQ(Thrown([&] { v51.Detect(); }).GetFunction(), "YV51Driver::Detect");
}

TEST_F(VamDriverTest, SnapshotResultsMapToStatusesWithTheLibrarysText) {
  YV60Driver driver;
  EXPECT_EQ(VamDriver(), &driver);
  // The blanks at the end of a text count in the comparison. The last row is a code without a
  // mapping of its own: it gets 5120, the status that 0x80042315 also has, and an empty text.
  const struct {
    uint32_t result, status;
    const char* text;
  } rows[] = {
      {0x80042301, 5090, "The snapshot request is not valid in this state.  "},
      {0x80042306, 5093, "The snapshot provider failed.  "},
      {0x8004230D, 62, "The snapshot provider does not support this volume.  "},
      {0x8004231F, 3026, "There is not enough room for the snapshot's copy.  "},
      {0x800423F4, 5080, "A writer failed with an error it cannot recover from.  "},
      {0x80042315, 5120, "The snapshot service reported an unexpected error.  "},
      {0x8004230F, 5094, "The snapshot provider failed.  Retry the operation later.  "},
      {0x80042329, 5087, ""},  // the library has no text for it
      {0x8004FFFF, 5120, ""},
  };
  for (const auto& row : rows) {
    const TQ::YError error = Com(row.result, &driver);
    EXPECT_EQ(error.GetCcode(), row.status) << std::hex << row.result;
    // Mapping must not lose the first code: for 0x80042301, GetCcode gives 5090 while
    // GetOriginalCcode still gives 0x80042301.
    EXPECT_EQ(error.GetOriginalCcode(), row.result);
    EXPECT_STREQ(error.GetDescription(), row.text) << std::hex << row.result;
  }
  // The rows without a text went through the loop too, so the library has to be released on that
  // path as well.
  EXPECT_EQ(platform::LibraryLoadCount("vsstrace"), 0u) << "each mapping frees the library";
}

TEST_F(VamDriverTest, ALineBreakInTheTextBecomesTwoBlanks) {
  // Registers a table with a single message in place of the usual one. Carriage return and line
  // feed are replaced one for one, so the four characters of "a\r\nb" stay four.
  platform::AddSystemLibrary({"vsstrace.dll", {}, {{0x80042301, u"a\r\nb"}}});
  YV60Driver driver;
  EXPECT_STREQ(Com(0x80042301, &driver).GetDescription(), "a  b");
}

TEST_F(VamDriverTest, OtherErrorsAreLeftAsTheyMap) {
  YV60Driver driver;
  // 0x80070005 is Win32 error 5 wrapped as a COM result, not a snapshot code. Comparing with the
  // driverless error shows that the driver changes nothing, without fixing the general mapping
  // here.
  const TQ::YError win32 = Com(0x80070005, &driver);
  const TQ::YError plain = Com(0x80070005, nullptr);
  EXPECT_EQ(win32.GetCcode(), plain.GetCcode());
  EXPECT_STREQ(win32.GetDescription(), plain.GetDescription());
  // The number is a snapshot code that maps to 5093 as a COM error. With the status kind it stays
  // as it is, so the kind decides as well as the number.
  const TQ::YError own(SUP_EXC, 0x80042306, TQ::YERROR_KIND_STATUS, __LINE__, "t", "t", &driver);
  EXPECT_EQ(own.GetCcode(), 0x80042306u);
}

TEST_F(VamDriverTest, WithoutTheLibraryTheStatusIsMappedAndTheTextKept) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ReloadMachine reads it.
  std::ofstream(LibraryMachine::root() / "machine.ini")
      << "[windows]\nmajor=6\nminor=1\n[libraries]\nvsstrace=absent\n";
  platform::ReloadMachine();
  YV60Driver driver;
  const TQ::YError error = Com(0x80042301, &driver);
  EXPECT_EQ(error.GetCcode(), 5090u);
  EXPECT_STREQ(error.GetDescription(), Com(0x80042301, nullptr).GetDescription());
}

TEST_F(VamDriverTest, TheModulesErrorsNameItsDriver) {
  {
    YV60Driver driver;
    ManagerScope scope;
    const DTB::YEntPath path(TQ::YString("%Network%\\H1\\C:"));
    const TQ::YError error = Thrown([&] { scope.manager().FindObject(path, nullptr); });
    // The test never hands the driver to the manager or the error. It is found because
    // constructing a driver makes it the one VamDriver() returns.
    EXPECT_EQ(error.GetDriver(), &driver);
  }
  // Leaving the block destroyed the driver, which must also withdraw it, or later errors would
  // point at a dead object.
  EXPECT_EQ(VamDriver(), nullptr);
}

// A driver whose detection throws what the test asks.
class ThrowingDriver : public YV60Driver {
 public:
  explicit ThrowingDriver(int kind) : kind_(kind) {}
  void Detect() override {
    if (kind_ == 0) throw std::bad_alloc();
    if (kind_ == 1) throw std::runtime_error("broken");
    // An int does not derive from std::exception, so only a handler for everything can stop it.
    throw 7;
  }

 private:
  int kind_;
};

TEST_F(VamDriverTest, TheEntryAnswersOtherExceptionsWithACriticalLine) {
  // Running out of memory keeps a status of its own, 14; the other standard exception and the
  // thrown int share 36.
  const struct {
    int kind;
    uint32_t status;
  } rows[] = {{0, 14}, {1, 36}, {2, 36}};
  for (const auto& row : rows) {
    // A new capture for each row keeps the critical line of one row from satisfying the next.
    TraceCapture trace;
    ThrowingDriver driver(row.kind);
    EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, nullptr, IOCMD_DETECT, nullptr), row.status)
        << row.kind;
    // Both marks must stand in the same line: the CRITICAL prefix and the opcode, which is
    // IOCMD_DETECT printed as eight digits.
    bool critical = false;
    for (const auto& line : trace.Lines())
      critical = critical || (line.prefix.find("CRITICAL") != std::string::npos &&
                              line.text.find("Opcode 01000001") != std::string::npos);
    EXPECT_TRUE(critical) << row.kind;
  }
}

TEST_F(VamDriverTest, ClassOpcodesReachTheManagerAndOthersAreRefused) {
  YV60Driver driver;
  ManagerScope scope;
  YVamManager& manager = scope.manager();
  _tagODSTSK* task = nullptr;
  _tagVariant arguments[2] = {};
  arguments[0].value.ptr = task;
  arguments[1].value.u32 = 1815;
  // The rows run in order against one manager, so each end opcode follows its begin. The first
  // five are answered with 0, the others with 3, all with the same two arguments and a null task.
  const struct {
    uint32_t opcode, status;
  } rows[] = {
      {IOCMD_ODS_BACKUP_INITIALIZE, 0}, {IOCMD_ODS_BACKUP_BEGIN, 0},
      {IOCMD_ODS_BACKUP_END, 0},        {IOCMD_ODS_RESTORE_BEGIN, 0},
      {IOCMD_ODS_RESTORE_END, 0},       {IOCMD_ODS_OBJECT_OPEN, 3},
      {IOCMD_ODS_SNAP_BEGIN, 3},        {IOCMD_ODS_RESTORE_SELECTION, 3},
      {IOCMD_PRE_REGISTER, 3},
  };
  for (const auto& row : rows)
    EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, manager, row.opcode, arguments), row.status)
        << std::hex << row.opcode;
  // The same opcode gave 0 with arguments. Without the array the entry still returns a status, 36,
  // and no exception reaches the caller.
  EXPECT_EQ(TQ::YDriverBase::DriverEntry(&driver, manager, IOCMD_ODS_BACKUP_BEGIN, nullptr), 36u);
}

}  // namespace

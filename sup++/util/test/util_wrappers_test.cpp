// Wrappers over the function layer: instance lookups, handle texts, the
// kept command line, text scrambling, macros and block sizes.
#include "sup++/util/util_wrappers.h"

#include <gtest/gtest.h>

#include <string>

#include "sup++/test/support/thrown.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/service/module_record.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/test_modules.h"

namespace {

namespace U = TQ::YUtil;

// Starts the library once for the whole suite, with a fixed command line that the option test
// searches later. Since the tests share this one running library, each has to release the
// instances and blocks it allocates.
class UtilWrappers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("util_wrappers_test");
    // Held in local strings because argv needs writable characters; they live until SvcInitialize
    // has returned.
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string option = "-Debug.Level=Verbose";
    char* argv[] = {&program[0], &option[0], nullptr};
    ASSERT_EQ(SvcInitialize(kFlags, 2, argv), SVC_OK);
  }
  static void TearDownTestSuite() {
    // Runs in the reverse order of the set-up: the library is shut down, with the flags it was
    // started with, before its machine is removed.
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

TEST_F(UtilWrappers, InstancesAreFoundByGuidAndModule) {
  uint64_t handle = 0;
  ASSERT_EQ(
      SvcAllocateInstance(0, 0x500, TestModules::Name("tst").c_str(), "Test instance", &handle),
      SVC_OK);
  _tagSYSINS* record = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record), SVC_OK);
  // The GUID is copied while the record is held, because the record must not be read once
  // SvcPutPointer has given it back.
  const _tagGuid guid = record->guid;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);

  EXPECT_EQ(U::FindInstance(guid), handle);
  // The instance was allocated under the name for "tst", so finding it as "TST" shows that the
  // module search ignores case.
  EXPECT_EQ(U::FindInstanceByDriver("TST"), handle);
  _tagGuid other = guid;
  // Flips one bit in the last word, so the lookup fails only if the whole GUID is compared.
  other.word[3] ^= 1;
  EXPECT_EQ(Thrown([&] { U::FindInstance(other); }).GetCcode(), uint32_t{SVC_NOT_FOUND});
  EXPECT_EQ(Thrown([] { U::FindInstanceByDriver("none"); }).GetCcode(), uint32_t{SVC_NOT_FOUND});
  // Without the release the instance would remain findable for the tests that follow.
  EXPECT_EQ(SvcReleaseInstance(handle), SVC_OK);
}

TEST_F(UtilWrappers, ResourceDescriptionNamesTypeAndHandle) {
  // The type goes into the upper 32 bits and 0x123 into the lower ones. The handle is only
  // described, never looked up, so no such instance has to exist.
  const uint64_t handle = uint64_t{HANDLE_TYPE_INSTANCE} << 32 | 0x123;
  EXPECT_EQ(std::string(U::GetResourceDescription(handle)),
            std::string(SvcGetResourceTypeName(HANDLE_TYPE_INSTANCE)) + " 0x1000100000123");
}

TEST_F(UtilWrappers, CommandLineOptionIsASubstringWithoutCase) {
  EXPECT_TRUE(U::GlobalCheckCommandlineOption("-debug.level"));
  // The match may start in the middle of an argument: this text lies inside
  // "-Debug.Level=Verbose".
  EXPECT_TRUE(U::GlobalCheckCommandlineOption("=verbose"));
  EXPECT_FALSE(U::GlobalCheckCommandlineOption("-trace"));
}

TEST_F(UtilWrappers, ScramblingRoundTripsUpTo63Bytes) {
  // The longest text that survives the round trip; with one byte more, the final "y" below is lost
  // and the 63 bytes before it come back.
  const std::string text63(63, 'x');
  EXPECT_EQ(std::string(U::Decrypt2(U::Encrypt2(text63.c_str()))), text63);
  EXPECT_EQ(std::string(U::Decrypt2(U::Encrypt2("p\xC3\xA4ss"))), "p\xC3\xA4ss");
  const std::string text64 = text63 + "y";
  EXPECT_EQ(std::string(U::Decrypt2(U::Encrypt2(text64.c_str()))), text63) << "cut, never overrun";
  EXPECT_NE(std::string(U::Encrypt2("secret")), "secret");
}

TEST_F(UtilWrappers, MacrosAndBlockSizes) {
  // Compared with the macro's own expansion instead of a fixed path, since the root depends on the
  // machine.
  EXPECT_EQ(std::string(U::ExpandMacros("$PATHROOT$\\x")),
            std::string(U::ExpandMacros("$PATHROOT$")) + "\\x");
  // Guards the check above, which would also pass if the macro were left unexpanded on both sides.
  EXPECT_NE(std::string(U::ExpandMacros("$PATHROOT$")), "$PATHROOT$");
  EXPECT_EQ(std::string(U::ExpandMacros("$nosuchmacro$")), "$nosuchmacro$");

  void* block = nullptr;
  ASSERT_EQ(SvcAllocateMemory(10, 0, "Test block", &block), SVC_OK);
  // The size is the 10 bytes asked for, without any rounding or bookkeeping by the allocator.
  EXPECT_EQ(U::GetMemorySize(block), 10u);
  EXPECT_EQ(U::GetMemorySize(nullptr), 0u);
  SvcReleaseMemory(block);
}

}  // namespace

// Run-time loaded libraries: the wrappers of the process-global object,
// their missing entry points, their copies, and a start-up that cannot load
// one.
#include "sup++/win/y_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/module_library.h"
#include "platform/system_libraries.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_cluster_api.h"
#include "sup++/win/y_fmifs_api.h"
#include "sup++/win/y_nt_api.h"
#include "sup++/win/y_v6_api.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_table.h"

namespace {

// Starts the library on machines whose machine.ini takes away a library or an entry point or sets
// the Windows version, and checks what the wrappers then do. A wrapper with a missing function
// throws when that member is called, while some missing libraries stop the start and others do
// not. Start writes the settings and starts the library, and TearDown stops it and requires that
// no library load is left over. The flags must be the same for start and shutdown.
const uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER;

// A library start on a machine described by machine.ini.
class YLibraryTest : public ::testing::Test {
 protected:
  // The machine is named after the running test, so tests do not share a machine folder.
  void SetUp() override {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    // The shutdown has to come before the count, since a running library still holds its loads.
    // The count is also checked after a failed start, which must have released whatever it had
    // loaded.
    if (started_) SvcDeinitialize(kFlags);
    EXPECT_EQ(platform::SystemLibraryLoads(), 0u) << "the loader still holds libraries";
    LibraryMachine::Remove();
  }
  uint32_t Start(const std::string& ini) {
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before ReloadMachine reads it.
    std::ofstream(LibraryMachine::root() / "machine.ini") << ini;
    platform::ReloadMachine();
    const uint32_t status = LibraryMachine::Start(kFlags);
    // Set after a successful start alone, so TearDown does not shut down a library that did not
    // come up.
    started_ = status == 0;
    return status;
  }

  bool started_ = false;
};

TEST_F(YLibraryTest, WithoutSetupapiTheLibraryStartsAndItsRowsStayNull) {
  TraceCapture trace;
  ASSERT_EQ(Start("[libraries]\nSetupapi.dll=absent\n"), 0u);
  // Row 24 is the library's own row, and rows 25 to 36 are the functions looked up in it.
  EXPECT_EQ(g_svcExtTable[24].module, nullptr);
  for (uint32_t row = 25; row < 37; ++row) {
    SCOPED_TRACE(row + 1);
    ASSERT_NE(g_svcExtTable[row].target, nullptr);
    // target is the address of a function pointer variable. The variable exists in any case, but
    // it stays null when the library is absent.
    EXPECT_EQ(*g_svcExtTable[row].target, nullptr);
  }
  // A function from another library is still resolved, so one absent library does not stop the
  // filling of the table.
  EXPECT_NE(g_pfnCreateSymbolicLinkW, nullptr);
  for (const std::string& text : trace.Texts())
    EXPECT_EQ(text.find("etupapi"), std::string::npos) << text;
  SvcDeinitialize(kFlags);
  // The shutdown was done by hand to look at the pointer after it, so TearDown must not repeat it.
  started_ = false;
  EXPECT_EQ(g_pfnCreateSymbolicLinkW, nullptr) << "released with the table";
}

TEST_F(YLibraryTest, ClusterFunctionsServeWindows61Only) {
  struct Case {
    const char* version;
    int loaded;
  } cases[] = {
      {"major=6\nminor=1\n", 1},
      {"major=6\nminor=0\n", 0},
      {"major=6\nminor=2\n", 0},
  };
  // A start and a shutdown per row, because the version is read from a machine.ini that Start
  // writes anew each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_EQ(Start(std::string("[windows]\n") + c.version), 0u);
    TQ::YClusterApi& cluster = SvcGetGlobal()->GetClusterApi();
    EXPECT_EQ(cluster.LibraryLoaded(), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(cluster.ClusterIsPathOnSharedVolume(u"C:\\data"), FALSE);
    } else {
      // On the other versions the library start succeeds and the wrapper exists, but calling its
      // member throws code 105 and names that member.
      TQ::YError error = Thrown([&] { cluster.ClusterIsPathOnSharedVolume(u"C:\\data"); });
      EXPECT_EQ(error.GetCcode(), 105u);
      EXPECT_EQ(error.GetMessageMask(), SUP_EXC);
      EXPECT_STREQ(error.GetFunction(), "TQ::YClusterApi::ClusterIsPathOnSharedVolume");
    }
    SvcDeinitialize(kFlags);
    started_ = false;
  }
}

TEST_F(YLibraryTest, AMissingEntryPointThrowsFromItsMember) {
  // Here kernel32 itself loads and just the named entry point is missing, so the start succeeds
  // and the error comes with the call.
  ASSERT_EQ(Start("[libraries]\nkernel32=CreateSymbolicLinkW\n"), 0u);
  TQ::YV6Api& v6 = SvcGetGlobal()->GetV6Api();
  TQ::YError error = Thrown([&] { v6.CreateSymbolicLinkW(u"C:\\l", u"C:\\d", 1); });
  EXPECT_EQ(error.GetMessageMask(), SUP_EXC);
  EXPECT_EQ(error.GetCcode(), 105u);
  EXPECT_STREQ(error.GetFunction(), "TQ::YV6Api::CreateSymbolicLinkW");
  EXPECT_STREQ(error.GetFile(), "sup++\\win\\yv6api");
  TQ::YNtApi& nt = SvcGetGlobal()->GetNtApi();
  EXPECT_EQ(Thrown([&] {
              nt.NtQueryObject(nullptr, TQ::ObjectBasicInformation, nullptr, 0, nullptr);
            }).GetCcode(),
            105u)
      << "ntdll's entry points come with their facilities";
}

TEST_F(YLibraryTest, RedirectionOffAndBackIsPerThread) {
  ASSERT_EQ(Start(""), 0u);
  TQ::YV6Api& v6 = SvcGetGlobal()->GetV6Api();
  void* saved = nullptr;
  // The call stores the previous state in saved, and the revert puts back whatever state it is
  // given. The inner pair saves "disabled", so its revert leaves redirection off, and the outer
  // revert turns it on again. Reverts must therefore run in the opposite order of the disables.
  ASSERT_TRUE(v6.Wow64DisableWow64FsRedirection(&saved));
  EXPECT_TRUE(platform::FsRedirectionDisabled());
  void* inner = nullptr;
  ASSERT_TRUE(v6.Wow64DisableWow64FsRedirection(&inner));
  ASSERT_TRUE(v6.Wow64RevertWow64FsRedirection(inner));
  EXPECT_TRUE(platform::FsRedirectionDisabled()) << "the inner revert keeps the outer state";
  ASSERT_TRUE(v6.Wow64RevertWow64FsRedirection(saved));
  EXPECT_FALSE(platform::FsRedirectionDisabled());
}

TEST_F(YLibraryTest, ACopyHoldsItsOwnLoad) {
  ASSERT_EQ(Start(""), 0u);
  // The baseline is not assumed to be 1, since the running library may hold several loads of
  // kernel32.
  const uint32_t loads = platform::LibraryLoadCount("kernel32.dll");
  {
    TQ::YV6Api copy(SvcGetGlobal()->GetV6Api());
    EXPECT_EQ(platform::LibraryLoadCount("kernel32.dll"), loads + 1);
    TQ::YV6Api assigned(copy);
    // Assigning over a wrapper that already holds a load must give up the old one and take a new
    // one, so the total stays at two above the baseline instead of three.
    assigned = SvcGetGlobal()->GetV6Api();
    EXPECT_EQ(platform::LibraryLoadCount("kernel32.dll"), loads + 2);
    void* saved = nullptr;
    EXPECT_TRUE(copy.Wow64DisableWow64FsRedirection(&saved));
    EXPECT_TRUE(copy.Wow64RevertWow64FsRedirection(saved));
  }
  // Both copies are gone at the end of the scope, and their loads with them.
  EXPECT_EQ(platform::LibraryLoadCount("kernel32.dll"), loads);
}

TEST_F(YLibraryTest, AStartThatCannotLoadFmifsFails) {
  TraceCapture trace({CRITICAL});
  // The caller sees status 122. The cause, Win32 code 126 for a module that was not found, appears
  // in the trace.
  EXPECT_EQ(Start("[libraries]\nfmifs.dll=absent\n"), 122u);
  bool summary = false;
  // Both texts must stand in the same line, so a constructor name in one line and an unrelated 126
  // in another do not count.
  for (const TraceCapture::Line& line : trace.Lines())
    if (line.text.find("TQ::YLibrary::YLibrary") != std::string::npos &&
        line.text.find("126") != std::string::npos)
      summary = true;
  EXPECT_TRUE(summary) << "the CRITICAL summary names the constructor and 126";
}

TEST_F(YLibraryTest, ALibraryThatDoesNotExistThrowsAtConstruction) {
  ASSERT_EQ(Start(""), 0u);
  // The load happens in the constructor, so a missing library shows up at once and not at the
  // first call. The Win32 code is kept as the original code, with its kind.
  TQ::YError error = Thrown([] { TQ::YLibrary library("kt-no-such-library.dll"); });
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_EQ(error.GetOriginalCcode(), 126u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
  EXPECT_STREQ(error.GetFile(), "sup++\\win\\ylibrary");
}

}  // namespace

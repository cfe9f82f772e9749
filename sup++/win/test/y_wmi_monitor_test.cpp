/*
 * Runs YWmiMonitor against a WMI described by wmi.ini in a temporary machine directory. A test
 * writes the classes and planned failures, builds a monitor from an XML query and compares the XML
 * that GetXmlData returns; the calls recorded in wmi.calls show what the monitor asked for. The
 * fixture replaces the platform's pause function, so waiting for a sample costs no real seconds
 * and a test can release a held refresh at a chosen pause.
 */
#include "sup++/win/y_wmi_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test/support/temp_machine.h"
#include "platform/threads.h"
#include "platform/wmi.h"
#include "sup/test/support/trace_capture.h"
#include "support/runtime_fixture.h"

namespace {

using TQ::YWmiMonitor;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// CountingPause is a plain function without captures, so its state lives in these globals. They
// are atomic so that the hook may run on another thread than the test.
std::atomic<uint32_t> g_samplePauses{0};
std::atomic<bool> g_releaseAtSecondPause{false};

// GetXmlData's pauses are counted, not waited out.
void CountingPause(uint32_t ms) {
  // Pauses of other lengths are not counted, because the length is tested before the increment.
  // The comparison with 2 holds for one pause per test, so the release happens once.
  if (ms == 1000 && ++g_samplePauses == 2 && g_releaseAtSecondPause.load())
    platform::ReleaseWmiRefresh();
  std::this_thread::yield();
}

class WmiMonitor : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    previous_ = platform::SetPause(&CountingPause);
    g_samplePauses = 0;
  }
  // The refresh is released first, so that nothing stays blocked on it; then the hook goes back,
  // and the base class, set up first, is torn down last.
  void TearDown() override {
    platform::ReleaseWmiRefresh();
    g_releaseAtSecondPause = false;
    platform::SetPause(previous_);
    RuntimeTest::TearDown();
  }

  // Removing wmi.calls makes the counts start at zero for each table row. Empty text writes no
  // wmi.ini but does not delete an old one either; that is left to the caller.
  void WriteWmi(const std::string& text) {
    std::remove((machine_.root() + "/wmi.calls").c_str());
    if (!text.empty()) std::ofstream(machine_.root() + "/wmi.ini") << text;
  }
  // The blank is part of the comparison: "Refresh" counts "Refresh ..." but not a longer method
  // name that begins the same way.
  static size_t Count(const std::string& method) {
    size_t count = 0;
    for (const std::string& line : platform::WmiCalls())
      if (line.compare(0, method.size() + 1, method + " ") == 0) ++count;
    return count;
  }
  static bool Called(const std::string& line) {
    for (const std::string& call : platform::WmiCalls())
      if (call == line) return true;
    return false;
  }

  TempMachine machine_;
  platform::Pause previous_ = nullptr;
};

// Absent and zero differ: u32 0 is written as Big="0", while an empty string, a 300-character
// string, a bool, a date and an unknown property give no attribute at all.
TEST_F(WmiMonitor, ASampleHoldsTheQueriedPropertiesThatHaveValues) {
  const std::string longText(300, 'L');
  struct Case {
    const char* what;
    const char* ini;  // "" for no wmi.ini
    const char* query;
    std::string sample;  // below the declaration
    size_t classes;
  };
  // A null ini stands for the disks text below. A failing GetObjects drops the class element,
  // while a failing ReadPropertyValue keeps the entry without attributes; the class is refreshed
  // once in both rows.
  const Case cases[] = {
      {"one BIOS entry", "[Win32_BIOS]\nVersion=s:V\n",
       "<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>",
       "<wmiClassQueryResults>\n\t<Win32_BIOS>\n\t\t<entry Version=\"V\" />\n\t</Win32_BIOS>\n"
       "</wmiClassQueryResults>\n",
       1},
      {"numbers whole, other types and long or empty strings absent", nullptr,
       "<wmiClassQuery><Win32_Disk><Big/><Empty/><Flag/><When/><Long/><Huge/><Missing/>"
       "</Win32_Disk><Win32_Tape><Name/></Win32_Tape></wmiClassQuery>",
       "<wmiClassQueryResults>\n\t<Win32_Disk>\n\t\t<entry Big=\"4294967295\" "
       "Huge=\"18446744073709551615\" />\n\t\t<entry Big=\"0\" Huge=\"0\" />\n\t</Win32_Disk>\n"
       "\t<Win32_Tape />\n</wmiClassQueryResults>\n",
       2},
      {"a physical machine without wmi.ini", "",
       "<wmiClassQuery><Win32_ComputerSystem><Manufacturer/><Model/></Win32_ComputerSystem>"
       "<Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>",
       "<wmiClassQueryResults>\n\t<Win32_ComputerSystem>\n\t\t<entry Manufacturer=\"Generic PC "
       "Company\" Model=\"Desktop Tower 100\" />\n\t</Win32_ComputerSystem>\n\t<Win32_BIOS>\n"
       "\t\t<entry Version=\"GENERIC - 1\" />\n\t</Win32_BIOS>\n</wmiClassQueryResults>\n",
       2},
      {"a failing class or property is left out",
       "[Win32_BIOS]\nVersion=s:V\n[fail]\nGetObjects=0x80041001\n",
       "<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>",
       "<wmiClassQueryResults />\n", 1},
      {"a failing read leaves the entry bare",
       "[Win32_BIOS]\nVersion=s:V\n[fail]\nReadPropertyValue=0x80041001\n",
       "<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>",
       "<wmiClassQueryResults>\n\t<Win32_BIOS>\n\t\t<entry />\n\t</Win32_BIOS>\n"
       "</wmiClassQueryResults>\n",
       1},
  };
  // Win32_Disk:2 adds a second instance and so a second entry. Win32_Tape:0 declares a class
  // without instances, which appears as an empty element.
  const std::string disks =
      "[Win32_Disk]\nBig=u32:4294967295\nHuge=u64:18446744073709551615\n"
      "Empty=s:\nFlag=bool:true\nWhen=date:20240101000000.000000+000\nLong=s:" +
      longText + "\n[Win32_Disk:2]\nBig=u32:0\nHuge=u64:0\n[Win32_Tape:0]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row without wmi.ini would otherwise see the file of the row before it.
    std::remove((machine_.root() + "/wmi.ini").c_str());
    WriteWmi(c.ini ? c.ini : disks);
    {
      // The 60000 ms interval leaves room for one sample, and the monitor is gone before the
      // refreshes are counted: two classes give 2.
      YWmiMonitor monitor(c.query, 60000);
      EXPECT_EQ(std::string(monitor.GetXmlData()), kDeclaration + c.sample);
    }
    EXPECT_EQ(Count("Refresh"), c.classes) << "one refresh per class and sample";
  }
}

// GetXmlData must return empty text here instead of waiting for a sample that cannot come. One
// unknown class spoils the whole query, although Win32_BIOS beside it is valid, and no refresh is
// made.
TEST_F(WmiMonitor, AFailedSetUpLeavesNoSample) {
  struct Case {
    const char* what;
    const char* ini;
    const char* query;
    const char* call;   // recorded in wmi.calls, or null
    const char* trace;  // traced at SUP_EXC, or null
  };
  const Case cases[] = {
      {"an unknown class", "[Win32_BIOS]\nVersion=s:V\n",
       "<wmiClassQuery><Win32_BIOS/><Win32_Nope><X/></Win32_Nope></wmiClassQuery>",
       "AddEnum Win32_Nope -> 0x80041010", nullptr},
      {"no wmiClassQuery", "[Win32_BIOS]\nVersion=s:V\n", "<query><Win32_BIOS/></query>", nullptr,
       "No wmiClassQuery node could be located"},
      {"a text that does not parse", "[Win32_BIOS]\nVersion=s:V\n", "<wmiClassQuery><", nullptr,
       "No wmiClassQuery node could be located"},
      {"a refused connection", "[fail]\nConnectServer=0x80041003\n",
       "<wmiClassQuery><Win32_BIOS/></wmiClassQuery>",
       "ConnectServer \\\\.\\root\\cimv2 -> 0x80041003", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWmi(c.ini);
    // The capture starts before the monitor is built, because the messages may come from its
    // constructor.
    TraceCapture trace({SUP_EXC});
    {
      YWmiMonitor monitor(c.query, 60000);
      EXPECT_EQ(std::string(monitor.GetXmlData()), "");
    }
    EXPECT_EQ(Count("Refresh"), 0u);
    if (c.call) EXPECT_TRUE(Called(c.call)) << ::testing::PrintToString(platform::WmiCalls());
    if (c.trace) EXPECT_TRUE(trace.Contains(c.trace)) << ::testing::PrintToString(trace.Texts());
  }
}

TEST_F(WmiMonitor, GetXmlDataWaitsInSecondPausesForTheFirstSample) {
  WriteWmi("[Win32_BIOS]\nVersion=s:V\n");
  // The hold comes before the monitor exists; afterwards the first refresh could already be done
  // and GetXmlData would have nothing to wait for.
  platform::HoldWmiRefresh();
  g_releaseAtSecondPause = true;
  YWmiMonitor monitor("<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>", 60000);
  const std::string sample = monitor.GetXmlData();
  EXPECT_NE(sample.find("<entry Version=\"V\" />"), std::string::npos) << sample;
  // More than two pauses are allowed, as the sample may need a moment after the release.
  EXPECT_GE(g_samplePauses.load(), 2u);
}

TEST_F(WmiMonitor, ANewIntervalCutsThePauseShortAndTheDestructorDoesNotWaitItOut) {
  WriteWmi("[Win32_BIOS]\nVersion=s:V\n");
  const char query[] = "<wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>";
  {
    YWmiMonitor monitor(query, 60000);
    ASSERT_FALSE(std::string(monitor.GetXmlData()).empty());
    const uint32_t refreshes = platform::WmiRefreshCount();
    // The interval is the same as before, so the call itself has to end the pause. Without that
    // the next refresh would be 60 seconds away, beyond the 30 seconds waited below.
    monitor.SetRefreshInterval(60000);
    EXPECT_EQ(monitor.GetRefreshInterval(), 60000u);
    EXPECT_TRUE(platform::WaitForWmiRefreshes(refreshes + 1, 30000))
        << "the next sample comes at once, not after the pause";
  }
  // A remote caller's interval may be days long: destruction cuts it short.
  auto monitor = std::make_unique<YWmiMonitor>(query, 0xFFFFFFFEu);
  // Reading a sample first means the monitor is past its first refresh when it is destroyed. Its
  // interval of 4294967294 ms is about 49.7 days.
  ASSERT_FALSE(std::string(monitor->GetXmlData()).empty());
  monitor.reset();
}

}  // namespace

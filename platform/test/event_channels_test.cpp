// The event channel configuration of wevtapi.dll over "channels.ini": the
// log file path as written, the size protocol of the property buffer, and
// the refusals.
#include "platform/event_channels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/test/support/temp_machine.h"

namespace {

// Loads wevtapi.dll the way a program does at run time, by name and exported function, and reads
// channel settings from a channels.ini written by each test. Api holds the library and three
// function pointers, which are valid only while it lives. A test opens a channel, asks for the
// property's size, fetches it and closes the channel again.
struct Api {
  Api() : library(platform::LoadLibrary("wevtapi.dll")) {
    open = reinterpret_cast<platform::EvtOpenChannelConfigFn>(
        platform::GetProcAddress(library, "EvtOpenChannelConfig"));
    property = reinterpret_cast<platform::EvtGetChannelConfigPropertyFn>(
        platform::GetProcAddress(library, "EvtGetChannelConfigProperty"));
    close = reinterpret_cast<platform::EvtCloseFn>(platform::GetProcAddress(library, "EvtClose"));
  }
  ~Api() { platform::FreeLibrary(library); }
  HANDLE library;
  platform::EvtOpenChannelConfigFn open;
  platform::EvtGetChannelConfigPropertyFn property;
  platform::EvtCloseFn close;
};

TEST(EventChannels, TheLogFilePathIsTheEntryAsWritten) {
  TempMachine machine;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the library is loaded. The first line ends in CR LF and the CR is not part of the value, but
  // the blanks and the tab around the second path are.
  std::ofstream(machine.root() + "/channels.ini")
      << "Application=%SystemRoot%\\Logs\\Application.evtx\r\nSystem= \tC:\\s.evtx \n";
  Api api;
  ASSERT_NE(api.library, nullptr);
  ASSERT_TRUE(api.open && api.property && api.close);
  // Counted after loading, so a handle kept for the library itself would not upset the comparison
  // at the end.
  const size_t handles = platform::OpenHandleCount();
  struct Row {
    const char16_t* channel;
    std::u16string path;
  };
  for (const Row& row : {Row{u"application", u"%SystemRoot%\\Logs\\Application.evtx"},
                         Row{u"System", u" \tC:\\s.evtx "}}) {
    platform::EVT_HANDLE config = api.open(nullptr, row.channel, 0);
    ASSERT_NE(config, nullptr);
    uint32_t used = 0;
    EXPECT_FALSE(api.property(config, 9, 0, 0, nullptr, &used));
    EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INSUFFICIENT_BUFFER));
    // A 16-byte EVT_VARIANT is followed by the UTF-16 text with its terminator. The first path has
    // 34 characters, which gives 16 + 35 * 2 = 86 bytes; the second has 12 and gives 42.
    const uint32_t needed = static_cast<uint32_t>(16 + (row.path.size() + 1) * 2);
    EXPECT_EQ(used, needed);
    // 64-bit elements give the alignment the structure needs; for 86 bytes, 86 / 8 + 1 = 11 of
    // them hold 88.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* value = reinterpret_cast<platform::EVT_VARIANT*>(buffer.data());
    // One byte too few is refused just like no buffer at all, and the exact size is then enough.
    EXPECT_FALSE(api.property(config, 9, 0, needed - 1, value, &used));
    EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(api.property(config, 9, 0, needed, value, &used));
    EXPECT_EQ(value->Type, uint32_t(platform::EvtVarTypeString));
    EXPECT_EQ(std::u16string(value->StringVal), row.path);
    // Only the log file path is served.
    EXPECT_FALSE(api.property(config, 8, 0, needed, value, &used));
    EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(api.close(config));
  }
  EXPECT_EQ(platform::OpenHandleCount(), handles);
}

TEST(EventChannels, AChannelWithoutAnEntryIsNotFound) {
  TempMachine machine;
  std::ofstream(machine.root() + "/channels.ini") << "Application=C:\\a.evtx\n";
  Api api;
  // A name must match in full: "Applicatio" does not find "Application".
  for (const char16_t* channel : {u"Security", u"Applicatio", u""}) {
    EXPECT_EQ(api.open(nullptr, channel, 0), nullptr);
    EXPECT_EQ(platform::GetLastError(), uint32_t(platform::ERROR_EVT_CHANNEL_NOT_FOUND));
  }
  uint32_t used = 0;
  // The null handle is reported ahead of the missing buffer, which would otherwise give the
  // insufficient buffer error.
  EXPECT_FALSE(api.property(nullptr, 9, 0, 0, nullptr, &used));
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(api.close(nullptr));
}

}  // namespace

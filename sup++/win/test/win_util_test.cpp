// The Windows utilities as tables: GUID texts, file times, the volume part
// of paths and what is left, long-path prefixes, the processor name,
// directory-services restore mode and the handle owner.
#include "sup++/win/win_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/handles.h"
#include "platform/registry_security.h"
#include "platform/test/support/temp_machine.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_com_instance.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

namespace W = TQ::YWinUtil;
using TQ::YString;

// All sixteen bytes differ, so a swapped byte or field shows in the comparison.
const GUID kGuid = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

// Writing gives one form, upper case without braces. Reading also takes lower case, single or
// double braces and a leading 0x. A GUID has no padding, so memcmp compares exactly its fields.
TEST(WinUtil, GuidTexts) {
  EXPECT_EQ(W::GuidToString(kGuid), YString("00112233-4455-6677-8899-AABBCCDDEEFF"));
  for (const char* text :
       {"00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-aabbccddeeff",
        "{00112233-4455-6677-8899-AABBCCDDEEFF}", "{{00112233-4455-6677-8899-aabbccddeeff}}",
        "0x00112233-4455-6677-8899-FFFFAABBCCDDEEFF"}) {  // field 4: its low 48 bits
    GUID parsed = W::GuidFromString(YString(text));
    EXPECT_EQ(std::memcmp(&parsed, &kGuid, sizeof kGuid), 0) << text;
  }
  // Empty, too few fields, and a last field that isn't hexadecimal all fail with the same code.
  for (const char* bad : {"", "1234", "00112233-4455-6677-8899-xyz"}) {
    TQ::YError error = Thrown([&] { W::GuidFromString(YString(bad)); });
    EXPECT_EQ(error.GetOriginalCcode(), 176u) << bad;
  }
}

// A FILETIME counts 100-nanosecond steps from 1601, so Unix time 0 is 11,644,473,600 seconds *
// 10,000,000, and one second more adds 10,000,000. The high half is widened before the shift,
// which would not fit in 32 bits.
TEST(WinUtil, UnixTimeAsFileTime) {
  FILETIME zero = W::ConvertUnixTimetoWindowsFileTime(0);
  EXPECT_EQ((uint64_t(zero.dwHighDateTime) << 32) | zero.dwLowDateTime, 116444736000000000ull);
  FILETIME later = W::ConvertUnixTimetoWindowsFileTime(1);
  EXPECT_EQ((uint64_t(later.dwHighDateTime) << 32) | later.dwLowDateTime, 116444736010000000ull);
}

// The volume comes back without its trailing backslash and in the letter case given; the rest
// loses the backslash that joined them. "whole" marks paths that name a volume and nothing below
// it.
TEST(WinUtil, VolumePartAndRestOfPaths) {
  const char* kGuidPath = "\\\\?\\Volume{6e1f2a3b-0000-0000-0000-100000000000}";
  struct Case {
    std::string path, volume, rest;
    bool whole;
  } cases[] = {
      {"C:\\data\\x", "C:", "data\\x", false},
      {"C:", "C:", "", true},
      {"C:\\", "C:", "", true},
      {"c:\\Data", "c:", "Data", false},
      {std::string(kGuidPath) + "\\data", kGuidPath, "data", false},
      {std::string(kGuidPath) + "\\", kGuidPath, "", true},
      {kGuidPath, kGuidPath, "", true},
      {"\\\\?\\Volume{open", "\\\\?\\Volume{open}", "\\\\?\\Volume{open", false},
      {"\\\\?\\C:\\data", "\\\\?\\C:", "data", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\x",
       "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3", "x", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3",
       "", true},
  };
  // The row with the unclosed brace is the odd one: the volume gets the missing "}", so it is no
  // longer a prefix of the path, and the rest is the path unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts as true so that the check below proves the call writes false, not that it leaves the
    // flag alone.
    bool snapshot = true;
    EXPECT_EQ(std::string(W::GetVolumeFromPath(YString(c.path.c_str()), &snapshot)), c.volume);
    EXPECT_FALSE(snapshot);
    EXPECT_EQ(std::string(W::RemoveVolumeFromPath(YString(c.path.c_str()))), c.rest);
    if (c.volume.back() != '}' || c.whole) {
      EXPECT_EQ(W::IsPathVolume(YString(c.path.c_str())), c.whole);
    }
  }

  TraceCapture trace({CRITICAL});
  // A path without a volume part throws instead of giving an empty volume, and the trace quotes
  // the path.
  TQ::YError error = Thrown([] { W::GetVolumeFromPath(YString("data\\x")); });
  EXPECT_EQ(error.GetOriginalCcode(), 205u);
  EXPECT_TRUE(trace.Contains("Unrecognized volume path 'data\\x'"));
}

// Adding leaves a path that already starts with the prefix as it is, and a share path too.
// Removing cuts the four characters out even in the middle: "a\\?\b" becomes "ab".
TEST(WinUtil, LongPathPrefixes) {
  struct Case {
    const char* path;
    const char* prefixed;
    const char* removed;
  } cases[] = {
      {"C:\\a", "\\\\?\\C:\\a", "C:\\a"},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a", "C:\\a"},
      {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
      {"x", "x", "x"},
      {"", "", ""},
      {"a\\\\?\\b", "\\\\?\\a\\\\?\\b", "ab"},  // the first occurrence, wherever it stands
  };
  for (const Case& c : cases) {
    // Both functions get the row's original path; neither works on the other's result.
    EXPECT_EQ(std::string(W::PrependLongPathPrefix(YString(c.path))), c.prefixed) << c.path;
    EXPECT_EQ(std::string(W::RemovePrependedLongPathPrefix(YString(c.path))), c.removed) << c.path;
  }
}

TEST(WinUtil, ProcessorNames) {
  // This is the library's own global buffer, written in place, so its text is copied first and put
  // back at the end. The checks in between are EXPECTs, which don't return early and skip the
  // restore.
  char* arch = SvcGetGlobalDataEx()->processorArch;
  const std::string saved = arch;
  // "X86" and "x86" give the same name, and a processor not known here gives an empty text, not an
  // error.
  for (auto c :
       {std::make_pair("x86_64", "amd64"), std::make_pair("X86", "x86"),
        std::make_pair("x86", "x86"), std::make_pair("arm64", ""), std::make_pair("", "")}) {
    std::strcpy(arch, c.first);
    EXPECT_EQ(std::string(W::GetWindowsOsProc()), c.second) << c.first;
  }
  std::strcpy(arch, saved.c_str());
}

TEST(WinUtil, DirectoryServicesRestoreMode) {
  // A machine of its own starts without the key, so the missing key, the missing value and then
  // the values can be tried in turn. The first two mean "not in restore mode" and don't throw.
  TempMachine machine;
  EXPECT_FALSE(W::IsActiveDirectoryRestoreMode());  // no key
  TQ::YRegistry key;
  key.Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Option", 0,
             platform::KEY_ALL_ACCESS);
  EXPECT_FALSE(W::IsActiveDirectoryRestoreMode());  // no value
  // Only 1, 2 and 3 count as restore mode; 0 and 4 lie just outside on either side.
  for (auto c : {std::make_pair(1u, true), std::make_pair(2u, true), std::make_pair(3u, true),
                 std::make_pair(4u, false), std::make_pair(0u, false)}) {
    key.SetValueDWORD("OptionValue", c.first);
    EXPECT_EQ(W::IsActiveDirectoryRestoreMode(), c.second) << c.first;
  }
}

TEST(WinUtil, EncodingRoundTrips) {
  EXPECT_TRUE(W::IsValidEncoding("h\xC3\xA9llo"));
  EXPECT_TRUE(W::IsValidEncoding(""));
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing.
  EXPECT_FALSE(W::IsValidEncoding("\xC3"));
  // The cast picks the narrow overload, since there is one for UTF-16 as well.
  EXPECT_FALSE(W::IsValidEncoding(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(W::IsValidEncoding(u"h\u00e9llo \U0001F600"));
  const char16_t lone[] = {u'a', char16_t(0xD800), 0};
  EXPECT_FALSE(W::IsValidEncoding(lone));
  EXPECT_EQ(std::string(W::BSTR2WString(u"h\u00e9")), "h\xC3\xA9");
  EXPECT_EQ(std::string(W::BSTR2WString(nullptr)), "");
}

// A device whose handles count as live handles of the platform.
class WinHandle : public ::testing::Test {
 protected:
  // The count is taken before a test opens anything, and TearDown expects it again, so a handle
  // left open or closed too often fails the test that did it.
  void SetUp() override {
    platform::RegisterDevice(
        "KtWinHandle", [](uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t* returned) {
          *returned = 0;
          return true;
        });
    base_ = platform::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::OpenHandleCount(), base_);
    platform::UnregisterDevice("KtWinHandle");
  }
  // The caller owns the result and has to close it or hand it to a YWinHandle.
  HANDLE Open() {
    HANDLE handle = nullptr;
    EXPECT_EQ(platform::OpenDevice("\\\\.\\KtWinHandle", &handle), 0u);
    return handle;
  }
  size_t base_ = 0;
};

TEST_F(WinHandle, ClosesAValidHandleExactlyOnce) {
  {
    // Both INVALID_HANDLE_VALUE, the default, and nullptr test as false.
    W::YWinHandle empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Value(), INVALID_HANDLE_VALUE);
    W::YWinHandle null(nullptr);
    EXPECT_FALSE(null);
    null.Reset();
    EXPECT_EQ(null.Value(), nullptr);  // an invalid handle is left as it is
  }
  {
    W::YWinHandle owner(Open());
    EXPECT_TRUE(owner);
    EXPECT_EQ(platform::OpenHandleCount(), base_ + 1);
    // Moving passes the one handle on, so the count stays at base_ + 1, and the emptied source
    // holds INVALID_HANDLE_VALUE and closes nothing.
    W::YWinHandle moved(std::move(owner));
    EXPECT_EQ(owner.Value(), INVALID_HANDLE_VALUE);
    owner = std::move(moved);
    EXPECT_EQ(platform::OpenHandleCount(), base_ + 1);
    // Open runs first and brings the count to base_ + 2; the assignment then closes the old
    // handle.
    owner = Open();  // the first is closed
    EXPECT_EQ(platform::OpenHandleCount(), base_ + 1);
  }
  EXPECT_EQ(platform::OpenHandleCount(), base_);

  HANDLE kept = nullptr;
  {
    // Pointer lets a call fill the owner in place. After Release the handle belongs to the test,
    // which must close it or TearDown finds one too many.
    W::YWinHandle owner;
    *owner.Pointer() = Open();
    kept = owner.Release();
  }
  EXPECT_EQ(platform::OpenHandleCount(), base_ + 1);  // nothing closed after Release
  platform::CloseHandle(kept);
}

}  // namespace

namespace {

class IKtProbe : public platform::IUnknown {};

}  // namespace

// A specialization has to stand in a namespace that encloses TQ, so the unnamed namespace is
// closed around it and opened again. It must also precede the first use of YWinComInstance with
// IKtProbe.
template <>
struct TQ::YComInterfaceName<IKtProbe> {
  static const char* Name() { return "IKtProbe"; }
};

namespace {

const GUID kProbeClass = {0x6b740001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kProbeInterface = {0x6b740002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Keeps no reference count: the first Release deletes the object, so it can have one owner only.
// The number of releases is kept outside, where it can be read after the deletion.
class Probe : public IKtProbe {
 public:
  explicit Probe(int* released) : released_(released) {}
  platform::HRESULT QueryInterface(const GUID&, void**) override {
    return platform::kComNoInterface;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override {
    ++*released_;
    delete this;
    return 0;
  }

 private:
  int* released_;
};

// Before the class is registered the constructor throws. Once it is served, the instance holds the
// probe until the end of its block and releases it exactly once.
TEST(WinComInstance, UnservedClassThrowsAndServedOneIsReleased) {
  TQ::YError error =
      Thrown([] { TQ::YWinComInstance<IKtProbe> probe(kProbeClass, kProbeInterface); });
  EXPECT_EQ(error.GetOriginalCcode(), 0x80040154u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_COM));
  EXPECT_STREQ(error.GetFunction(), "TQ::YWinComInstance<struct IKtProbe>::YWinComInstance");

  int released = 0;
  platform::RegisterComClass(kProbeClass, [&](const GUID&, void** object) {
    *object = static_cast<IKtProbe*>(new Probe(&released));
    return platform::kComOk;
  });
  {
    TQ::YWinComInstance<IKtProbe> probe(kProbeClass, kProbeInterface);
    EXPECT_NE(static_cast<IKtProbe*>(probe), nullptr);
  }
  EXPECT_EQ(released, 1);
  // The factory refers to the local "released", so it must not stay registered after the test.
  platform::RegisterComClass(kProbeClass, nullptr);
}

// The text has groups of 8, 4, 4, 4 and 12 digits. Index 14 (8 + 1 + 4 + 1) opens the third group
// with the version; index 19 opens the fourth, where the variant bits 10 allow only 8, 9, A or B.
TEST(WinUtil, NewGuidsAreVersionFourAndDiffer) {
  const std::string a = W::GetGuidString(), b = W::GetGuidString();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(std::string("89AB").find(a[19]) != std::string::npos) << a;
}

}  // namespace

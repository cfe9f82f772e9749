/*
 * Sets up and tears down the Windows process-global object and answers queries that need its
 * shared state. Initialize fills the version record and dump flags, then hands over to the base.
 * Snapshot providers register and withdraw their paths, and ParseSnapshotVolume searches them, all
 * under the mutex from GetMutex.
 */
#include "sup++/win/y_win_global.h"

#include <cctype>
#include <cstring>

#include "platform/machine.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"
#include "sup/winext/win_ext_import.h"

namespace TQ {

namespace {

// MiniDumpWithFullMemory | MiniDumpWithFullAuxiliaryState.
const uint32_t kDumpFlags = 0x8002;

// The first number in a service pack text ("Service Pack 1" gives 1).
uint16_t ServicePackNumber(const std::string& text) {
  uint32_t value = 0;
  // Text without a digit runs to the end here and gives 0.
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // Stopping once value reaches 65535 keeps the 32-bit sum from overflowing: the largest possible
  // result is 65534 * 10 + 9 = 655349. "70000" is read in full and then cut to 65535.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 0xFFFF;
       ++i)
    value = value * 10 + uint32_t(text[i] - '0');
  return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
}

}  // namespace

YGlobal::YGlobal()
    : m_threadCounter([] { return new YQword(uint64_t(0)); }, true), m_versionInfo() {}

YGlobal::~YGlobal() {
  // Runs while all members still exist; they are destroyed only after this body ends.
  StopBackgroundWork();
  {
    // The inner block releases the lock before the members and the base are destroyed.
    YMutex::YLock lock = GetMutex().Lock();
    m_snapshots.clear();
  }
}

void YGlobal::Initialize() {
  // servicePackMinor and reserved are not set below, so they keep this zero.
  std::memset(&m_versionInfo, 0, sizeof(m_versionInfo));
  m_versionInfo.size = sizeof(m_versionInfo);
  const platform::OsVersion version = platform::GetVersion();
  m_versionInfo.majorVersion = version.major;
  m_versionInfo.minorVersion = version.minor;
  m_versionInfo.buildNumber = version.build;
  m_versionInfo.platformId = version.platformId;
  // The last argument counts UTF-16 units (128), not bytes (256).
  Utf8ToUtf16(m_versionInfo.servicePack, version.servicePack.c_str(),
              sizeof(m_versionInfo.servicePack) / sizeof(m_versionInfo.servicePack[0]));
  m_versionInfo.servicePackMajor = ServicePackNumber(version.servicePack);
  m_versionInfo.suiteMask = static_cast<uint16_t>(version.suiteMask);
  m_versionInfo.productType = static_cast<uint8_t>(version.productType);

  SetDumpFlags(kDumpFlags);
  // Comes last, so the base already finds the version record and dump flags in place.
  YGlobalBase::Initialize();
}

bool YGlobal::IsNativeProcess() const {
  typedef int (*IsWow64ProcessFn)(HANDLE process, int* wow64);
  IsWow64ProcessFn isWow64Process = nullptr;
  _tagSYSEXTIMPORT table[] = {
      {u"kernel32", nullptr, nullptr, SvcExtModuleNone()},
      {nullptr, "IsWow64Process", reinterpret_cast<void**>(&isWow64Process), nullptr},
  };
  SvcExtImportTable(table, 2);
  // Stays true when the lookup left the pointer null, the call failed or it reported no emulation.
  bool native = true;
  if (isWow64Process != nullptr) {
    int wow64 = 0;
    // The pseudo handle of the calling process.
    if (isWow64Process(reinterpret_cast<HANDLE>(intptr_t{-1}), &wow64) && wow64) native = false;
  }
  SvcExtUnimportTable(table, 2);
  return native;
}

void YGlobal::DumpMemoryUsage() {
  const uint8_t* enabled = m_global->traceEnabled;
  // Without a logger the volume lines are skipped, but the base report still runs.
  if (YLogBase* logger = SvcGetGlobalLogger()) {
    const YLogPrefix prefix(YUtil::GetClassNameFromTypeInfo(typeid(*this)));
    if (enabled[MEMORY_INFO]) *logger << prefix << "Volume stats:" << YLogTypes::ENDL;
    if (enabled[MEMORY_INFO])
      *logger << prefix << "  Cache hits: " << m_volumeManager.GetCacheHits() << YLogTypes::ENDL;
    if (enabled[MEMORY_INFO])
      *logger << prefix << "  Cache misses: " << m_volumeManager.GetCacheMisses()
              << YLogTypes::ENDL;
  }
  YGlobalBase::DumpMemoryUsage();
}

void YGlobal::RegisterVolumeSnapshot(const YBase* provider, const YString& snapshotPath,
                                     const YVolume& volume) {
  YMutex::YLock lock = GetMutex().Lock();
  // The provider's map is made at its first registration; registering a path again replaces its
  // volume.
  m_snapshots[provider][snapshotPath] = volume;
}

void YGlobal::DeRegisterSnapshotProvider(const YBase* provider) {
  YMutex::YLock lock = GetMutex().Lock();
  m_snapshots.erase(provider);
}

bool YGlobal::ParseSnapshotVolume(const YString& path, YString& snapshotPath) {
  YMutex::YLock lock = GetMutex().Lock();
  // The first match in map order wins, not the longest path.
  for (const auto& provider : m_snapshots) {
    for (const auto& snapshot : provider.second) {
      // The separator after the snapshot path belongs to the comparison:
      // ...ShadowCopy3 must not match ...ShadowCopy33.
      std::string candidate = snapshot.first;
      // Paths registered with or without the closing separator thus compare alike.
      if (candidate.empty() || candidate.back() != '\\') candidate += '\\';
      if (path.size() >= candidate.size() &&
          Utf8incmp(path.c_str(), candidate.c_str(), uint32_t(candidate.size())) == 0) {
        // Returns the path as registered, without the added separator and not in the caller's
        // spelling.
        snapshotPath = snapshot.first;
        return true;
      }
    }
  }
  return false;
}

YQword& YGlobal::GetThreadCounter() { return *m_threadCounter; }

}  // namespace TQ

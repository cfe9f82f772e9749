/*
 * Resolves a path to a volume key and hands out the context cached under that key, loading a new
 * one when the entry is absent or too old. A load fills the context in steps: volume information,
 * plexes, then mount and kernel paths for keys that are GUID paths. The cache map is shared by
 * lookups, the volume event's reset and the search that turns kernel paths into mount paths, so
 * each of them holds m_mutex for its whole run. Many query failures are only traced and leave
 * their part of the context empty.
 */
#include "sup++/win/y_volume_manager.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/volume_functions.h"
#include "platform/volume_information.h"
#include "platform/volume_table.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_typed_heap_ptr.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/winext/win_ext_volume.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YVolumeManager";
const char kPrefix[] = "YVolumeManager:";
constexpr uint32_t kVolumeEvent = 0x40002;
constexpr uint64_t kFreshSeconds = 30;
constexpr uint32_t kPermanentlyDismounted = 0x40000;
constexpr uint32_t kNameUnits = 261;
constexpr uint32_t kMountBufferUnits = 512;

// Picks up the last error before any other call can change it. A last error of 0 is replaced by
// 122, so the raised code is never 0.
[[noreturn]] void RaiseWin32(const char* function, uint32_t line) {
  const uint32_t error = platform::GetLastError();
  YRaise(CRITICAL, error ? error : 122, YERROR_KIND_WIN32, line, kFile, function);
}

// Needs at <= text.size(), since the unsigned subtraction would wrap otherwise. An empty prefix
// matches any text, so callers test for that themselves.
bool SameNoCase(const std::string& text, size_t at, const std::string& prefix) {
  return text.size() - at >= prefix.size() &&
         strncasecmp(text.c_str() + at, prefix.c_str(), prefix.size()) == 0;
}

// The prefix ends a component of the path: HarddiskVolume1 does not claim
// HarddiskVolume12's paths.
bool AtBoundary(const std::string& path, const std::string& prefix) {
  // Callers first make sure that the prefix is not empty and that the path begins with it; back()
  // and the index rely on both. A prefix with its own closing backslash, such as C:\, already ends
  // a component.
  return path.size() == prefix.size() || prefix.back() == '\\' || path[prefix.size()] == '\\';
}

bool SameTrimmed(const YString& a, const YString& b) {
  return YUtil::RemovePathSep(a, "\\") == YUtil::RemovePathSep(b, "\\");
}

}  // namespace

YVolumeManager::YVolumeManager()
    : YBase("YVolumeManager", true),
      m_cacheHits(0),
      m_cacheMisses(0),
      m_volumeEvent([this](const _tagVariant*) { ResetVolumeMap(); }, kVolumeEvent) {}

// The event's callback captures this and uses the cache and the mutex, so the event is let go
// before the members go.
YVolumeManager::~YVolumeManager() { m_volumeEvent.Release(); }

// Yields the cache key and reports the drive type and the snapshot flag on the way. The order
// matters: a snapshot is answered without asking for its drive type, and a remote drive before a
// unique volume name is looked up for it.
YString YVolumeManager::GetPathInfo(const YString& path, uint32_t& driveType, bool& onSnapshot) {
  onSnapshot = false;
  const YString volume = YWinUtil::GetVolumeFromPath(path, &onSnapshot);
  if (onSnapshot) {
    // The type is set, not queried. GetVolumeContext tests onSnapshot as well, so this value does
    // not cause a snapshot to be loaded as a fixed drive.
    driveType = platform::DRIVE_FIXED;
    return volume;
  }
  driveType = platform::GetDriveTypeW(YUtil::AppendPathSep(volume, "\\"));
  if (driveType == platform::DRIVE_REMOTE) return volume;
  return YVolUtil::GetUniqueVolumeNameForPath(volume);
}

std::shared_ptr<YVolumeCtx> YVolumeManager::GetVolumeContext(const YString& path) {
  // Held through the load as well: a second thread asking for the same volume waits and then finds
  // the finished entry instead of loading it again.
  YMutex::YLock lock = m_mutex.Lock();
  if (path.empty())
    YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::YVolumeManager::GetVolumeContext", "Empty volume path specified");
  YString work = YUtil::AppendPathSep(path, "\\");
  if (work.find('%') != std::string::npos) work = YWinUtil::ExpandEnvironmentMacros(work);
  work = YVolUtil::GetUniqueVolumeNameForPath(work);
  uint32_t driveType = 0;
  bool onSnapshot = false;
  const YString key = GetPathInfo(work, driveType, onSnapshot);

  // operator[] adds an empty pointer for a new key, which the test below takes as a miss.
  std::shared_ptr<YVolumeCtx>& entry = m_cache[key];
  // An entry aged 29 seconds is reused, one aged 30 is replaced. The subtraction is unsigned, so a
  // clock set back gives a huge age and the entry counts as old.
  if (entry && SvcGetTime() - entry->m_created < kFreshSeconds) {
    ++m_cacheHits;
    return entry;
  }
  ++m_cacheMisses;
  std::shared_ptr<YVolumeCtx> ctx = std::make_shared<YVolumeCtx>();
  // Stored before it is loaded, so a failed load has to take it out again. The local ctx keeps its
  // own reference, and the entry reference is not used after this.
  entry = ctx;
  ctx->m_info.driveType = driveType;
  ctx->m_info.guid = key;
  ctx->m_info.onSnapshot = onSnapshot;
  // Other drive types and snapshots are cached too, but with just key, type and flag; the rest
  // keeps its empty defaults.
  if (!onSnapshot && driveType == platform::DRIVE_FIXED) {
    // The loaders catch the YErrors of many of their queries. What still arrives here comes from
    // calls outside their try blocks, such as GetBootVolume or GetVolumeType.
    try {
      LoadVolumeInfo(*ctx);
      LoadPlexes(*ctx);
      if (YVolUtil::IsGuidPath(key)) {
        LoadMountPaths(*ctx);
        LoadKernelPaths(*ctx);
      }
    } catch (...) {
      // A half-loaded context is no answer for the next 30 seconds.
      m_cache.erase(key);
      throw;
    }
  }
  return ctx;
}

void YVolumeManager::LoadVolumeInfo(YVolumeCtx& ctx) {
  if (ctx.m_info.driveType != platform::DRIVE_FIXED) return;
  YVolumeCtx::_tagVOL_INFO& info = ctx.m_info;
  YVdsApi& vds = SvcGetGlobal()->GetVdsApi();
  try {
    // Comes before the information queries so that they find the volume mounted. A YError from
    // either call is traced and the load goes on.
    if (vds.GetVolumeFlags(info.guid) & kPermanentlyDismounted) {
      ClassTrace(CRITICAL, kPrefix,
                 "Volume " + info.guid + " permanently dismounted. Attempting mount...");
      vds.Mount(info.guid);
    }
  } catch (const YError& error) {
    ClassTrace(VOLUME, kPrefix,
               "Non-fatal: failed to get volume flags for guid path: '" + info.guid + "' ", error);
  }
  try {
    char16_t label[kNameUnits] = {}, fsName[kNameUnits] = {};
    uint32_t serial = 0, maxComponent = 0, flags = 0;
    // Cleared so that a false return with no error set can be told from a real failure; only a
    // non-zero last error raises.
    platform::SetLastError(0);
    if (!platform::GetVolumeInformationW(info.guid, label, kNameUnits, &serial, &maxComponent,
                                         &flags, fsName, kNameUnits) &&
        platform::GetLastError() != 0)
      RaiseWin32("TQ::YVolumeManager::LoadVolumeInfo", __LINE__);
    info.serial = serial;
    info.fsType = YString(fsName);
    info.label = YString(label);
    uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    platform::SetLastError(0);
    if (!platform::GetDiskFreeSpaceW(info.guid, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                     &totalClusters) &&
        platform::GetLastError() != 0)
      RaiseWin32("TQ::YVolumeManager::LoadVolumeInfo", __LINE__);
    // For example, 512 bytes per sector and 8 sectors per cluster give 4096.
    info.clusterSize = bytesPerSector * sectorsPerCluster;
    info.readOnly = (flags & platform::FILE_READ_ONLY_VOLUME) != 0;
  } catch (const YError& error) {
    // Both queries share one try block, so a failure of the second also takes back the label and
    // file system that the first one delivered.
    ClassTrace(CRITICAL, kPrefix,
               "Failed to get volume information for guid path: '" + info.guid + "' ", error);
    info.fsType = YString();
    info.label = YString();
    info.clusterSize = 0;
    info.readOnly = false;
  }
  // Compared without trailing separators, as the two names may differ in that alone.
  info.bootVolume = SameTrimmed(info.guid, YWinUtil::GetBootVolume());
  info.systemVolume =
      SameTrimmed(info.guid, YVolUtil::GetUniqueVolumeNameForPath(YUtil::GetPathMap(12)));
  info.volumeType = 0;
  // Systems up to 0x501 are not asked and keep the 0 set above.
  if (SvcGetOSVersion() > 0x501) info.volumeType = vds.GetVolumeType(info.guid);
}

// Asks VDS first and, on a YError, builds a single plex from the volume's disk extents. When a
// query of that second way fails, it traces the status and leaves the list empty rather than
// failing the whole context.
void YVolumeManager::LoadPlexes(YVolumeCtx& ctx) {
  const YString& guid = ctx.m_info.guid;
  try {
    SvcGetGlobal()->GetVdsApi().GetVolumePlexes(guid, ctx.m_plexes);
    return;
  } catch (const YError&) {
  }
  // Drops anything the failed call may have added before it threw.
  ctx.m_plexes.clear();
  if (guid.compare(0, 4, "\\\\?\\") != 0) {
    ClassTrace(
        CRITICAL, kPrefix,
        "Unable to get extents for " + guid + " because guidPath does not start with \\\\?\\");
    return;
  }
  std::string device = guid;
  device[2] = '.';
  uint32_t count = 0;
  // No room and no buffer: this call is made for the count alone. Status 123 is the expected
  // answer, and any other, SVC_OK included, ends the attempt.
  uint32_t status = SvcExtGetVolumeDiskExtents(device.c_str(), &count, 0, nullptr);
  if (status != 123) {
    ClassTrace(CRITICAL, kPrefix,
               "Unable to get extent count for guidPath: " + guid + " devicePath: " + device +
                   " ccode: " + std::to_string(status));
    return;
  }
  YHeapPtr<unsigned char> buffer(count * static_cast<uint32_t>(sizeof(_tagSVCDISKEXTENT)),
                                 "YVolumeManager SvcExtGetVolumeDiskExtents buffer");
  _tagSVCDISKEXTENT* extents = static_cast<_tagSVCDISKEXTENT*>(buffer.GetVoidPtr());
  // The next call can overwrite count, so the allocated number is kept apart. With room for 2 and
  // a returned count of 3, the loop below still stops after 2.
  const uint32_t room = count;
  status = SvcExtGetVolumeDiskExtents(guid.c_str(), &count, room, extents);
  if (status != SVC_OK) {
    ClassTrace(CRITICAL, kPrefix,
               "Unable to get extent information for guidPath: " + guid + " devicePath: " + device +
                   " ccode: " + std::to_string(status));
    return;
  }
  YVolumePlex plex;
  YVolumePlex::_tagPLEX_INFO plexInfo = {0, 0};
  for (uint32_t i = 0; i < count && i < room; ++i) {
    plex.AddExtent({extents[i].DiskNumber, 0, extents[i].StartingOffset, extents[i].ExtentLength});
    // The plex size is the sum of its extents: lengths of 100 and 50 give 150.
    plexInfo.size += extents[i].ExtentLength;
  }
  plex.SetPlexInfo(plexInfo);
  ctx.m_plexes.push_back(plex);
}

void YVolumeManager::LoadMountPaths(YVolumeCtx& ctx) {
  ctx.m_mountPaths.clear();
  try {
    YHeapPtr<char16_t> buffer("Mount point buffer");
    uint32_t units = kMountBufferUnits;
    // Sizes the buffer to the current units (512 units are 1024 bytes) and clears it. Resize may
    // move the memory, so names must be taken anew from each call.
    auto zeroed = [&] {
      buffer.Resize(2 * units, false);
      std::memset(buffer.GetVoidPtr(), 0, 2 * units);
      return static_cast<char16_t*>(buffer.GetVoidPtr());
    };
    char16_t* names = zeroed();
    uint32_t needed = 0;
    YV6Api& api = SvcGetGlobal()->GetV6Api();
    platform::SetLastError(0);
    if (!api.GetVolumePathNamesForVolumeNameW(ctx.m_info.guid, names, units, &needed)) {
      if (platform::GetLastError() != ERROR_MORE_DATA)
        RaiseWin32("TQ::YVolumeManager::LoadMountPaths", __LINE__);
      // One unit more than asked for, zeroed like the rest, so the list has an end mark whatever
      // the call writes. Only ERROR_MORE_DATA gets this second try.
      units = needed + 1;
      names = zeroed();
      if (!api.GetVolumePathNamesForVolumeNameW(ctx.m_info.guid, names, units, &needed))
        RaiseWin32("TQ::YVolumeManager::LoadMountPaths", __LINE__);
    }
    for (size_t at = 0; at < units && names[at];) {
      const std::u16string one(&names[at]);
      at += one.size() + 1;
      const YString mountPath(one.c_str());
      // A mount path whose destination cannot be read is left out, and the others are kept.
      try {
        ctx.m_mountPaths.emplace_back(mountPath, YVolUtil::GetMountPathDestination(mountPath));
      } catch (const YError&) {
      }
    }
  } catch (const YError& error) {
    ClassTrace(VOLUME, kPrefix, "Failed to load mount paths for volume " + ctx.m_info.guid + " ",
               error);
  }
}

void YVolumeManager::LoadKernelPaths(YVolumeCtx& ctx) {
  try {
    // Collected in a local list first, so a failed query leaves the context's own list untouched.
    std::vector<YWinMountMgrApi::_tagMOUNT_INFO> points;
    SvcGetGlobal()->GetWinMountMgrApi().QueryMountPaths_DeviceName(ctx.m_info.guid, points);
    for (const YWinMountMgrApi::_tagMOUNT_INFO& point : points)
      ctx.m_kernelPaths.push_back({point.deviceName, point.symbolicName, point.identifier});
  } catch (const YError& error) {
    ClassTrace(VOLUME, kPrefix, "Failed to load kernel paths for volume " + ctx.m_info.guid + " ",
               error);
  }
}

bool YVolumeManager::ResetVolumeMap() {
  // Waits for a load in progress, since GetVolumeContext holds the same mutex throughout.
  YMutex::YLock lock = m_mutex.Lock();
  m_cache.clear();
  return false;
}

// Searches the cached volumes in key order, kernel names before mount paths within each, and
// returns the first match. The result therefore depends on which volumes have been opened. Opening
// a volume by path asks this manager for its context while the mutex is held here, so YMutex must
// let the same thread lock it again.
YString YVolumeManager::GetPrimaryMountPathFromKernelPath(const YString& path) {
  YMutex::YLock lock = m_mutex.Lock();
  const std::string& text = path;
  // Keys first: opening a volume may refresh its entry.
  std::vector<YString> keys;
  for (const auto& entry : m_cache) keys.push_back(entry.first);
  for (const YString& key : keys) {
    auto found = m_cache.find(key);
    if (found == m_cache.end() || !found->second) continue;
    // A copy of the pointer, because opening the volume below may replace the cache entry while
    // this context's lists are still being walked.
    const std::shared_ptr<YVolumeCtx> ctx = found->second;
    const YVolume volume(key);
    for (const YVolumeCtx::_tagKERNEL_PATH& kernel : ctx->m_kernelPaths) {
      for (const YString* name : {&kernel.deviceName, &kernel.symbolicName}) {
        if (name->empty() || !SameNoCase(text, 0, *name) || !AtBoundary(text, *name)) continue;
        // With device name \Device\HarddiskVolume3 and primary mount path C:\, the text
        // \Device\HarddiskVolume3\Data\a.txt becomes C: plus \Data\a.txt. The separator is removed
        // from the mount path because the remainder brings its own.
        return YWinUtil::PrependLongPathPrefix(
            YUtil::RemovePathSep(volume.GetPrimaryMountPath(), "\\") +
            YString(text.substr(name->size())));
      }
    }
    const std::string bare = text.compare(0, 4, "\\??\\") == 0 ? text.substr(4) : text;
    for (const auto& mount : ctx->m_mountPaths) {
      std::string mountPath = mount.first;
      if (mountPath.compare(0, 4, "\\??\\") == 0) mountPath.erase(0, 4);
      if (mountPath.empty() || !SameNoCase(bare, 0, mountPath) || !AtBoundary(bare, mountPath))
        continue;
      return YWinUtil::PrependLongPathPrefix(volume.GetPrimaryMountPath() +
                                             YString(bare.substr(mountPath.size())));
    }
  }
  ClassTrace(CRITICAL, kPrefix, "Failed to remap path: " + path);
  ClassTrace(CRITICAL, kPrefix, "Please report problem to Varnolt Backup support.");
  ClassTrace(CRITICAL, kPrefix, "Alternatively, modify the link or mount points so that it works.");
  YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
             "TQ::YVolumeManager::GetPrimaryMountPathFromKernelPath",
             ("Unable to remap path: " + path).c_str());
}

}  // namespace TQ

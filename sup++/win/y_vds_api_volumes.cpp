// Volumes through the Virtual Disk Service: finding a volume by id or path,
// its type, flags and device name, mounting it, giving it the GUID of the
// volume it replaces, and formatting it like a source volume.
#include <strings.h>

#include <cstring>
#include <string>

#include "platform/threads.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_vds_api_internal.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"

namespace TQ {

using namespace vds_detail;

namespace {

// VDS asks for it before a format starts, also on a volume just created.
constexpr uint32_t kFormatPauseMs = 10000;

YString Flag(bool value) { return value ? "true" : "false"; }

// Tries part at each offset of text, ignoring case. An empty part is found in any text, and the
// loop bound keeps the last try inside the text: length 5 with a part of 3 gives offsets 0, 1 and
// 2.
bool ContainsNoCase(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at)
    if (strncasecmp(text.c_str() + at, part.c_str(), part.size()) == 0) return true;
  return false;
}

}  // namespace

// Shared search behind both FindVolumeInterface overloads. It admits the packs of each provider,
// and the key's type picks the FindVolumeInterface_Internal overload that compares a GUID or a
// path. No match raises SVC_NOT_FOUND, so a caller that gets control back has a volume.
template <typename Key>
void YVdsApi::FindVolume(const Key& key, YComPtr<platform::IVdsVolume>& volume) const {
  static const char kFunction[] = "TQ::YVdsApi::FindVolumeInterface";
  Initialize();
  const bool found = VisitPacks(
      m_service.Get(), kFunction, [](const platform::VDS_PROVIDER_PROP&) { return true; },
      [&](YComPtr<platform::IVdsPack>& pack, const platform::VDS_PACK_PROP&) {
        YComPtr<platform::IVdsProvider> owner;
        Check(pack->GetProvider(&owner), __LINE__, kFunction);
        YComPtr<IEnumVdsObject> volumes;
        Check(pack->QueryVolumes(&volumes), __LINE__, kFunction);
        return FindVolumeInterface_Internal(volumes, key, volume);
      });
  if (!found) YRaise(SUP_EXC, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile, kFunction);
}

void YVdsApi::FindVolumeInterface(const YWinUtil::YWinGuid& id,
                                  YComPtr<platform::IVdsVolume>& volume) const {
  FindVolume(id, volume);
}

void YVdsApi::FindVolumeInterface(const YString& path,
                                  YComPtr<platform::IVdsVolume>& volume) const {
  FindVolume(path, volume);
}

// Looks only at packs of the dynamic provider. A volume that is not found there, such as one on a
// basic disk, is not an error and comes back as VDS_VT_SIMPLE, so that answer alone does not prove
// a match.
uint32_t YVdsApi::GetVolumeType(const YString& path) {
  static const char kFunction[] = "TQ::YVdsApi::GetVolumeType";
  Trace("Looking for volume type of volume " + path);
  Initialize();
  Trace("Enumerating dynamic packs " + path);
  const std::string wanted = YUtil::AppendPathSep(path, "\\");
  uint32_t type = platform::VDS_VT_SIMPLE;
  VisitPacks(
      m_service.Get(), kFunction,
      [](const platform::VDS_PROVIDER_PROP& provider) {
        return SameGuid(provider.id, platform::kVdsDynamicProviderId);
      },
      [&](YComPtr<platform::IVdsPack>& pack, const platform::VDS_PACK_PROP&) {
        YComPtr<IEnumVdsObject> volumes;
        Check(pack->QueryVolumes(&volumes), __LINE__, kFunction);
        return VisitNamedVolumes(
            volumes, kFunction, [&](const YString& text) { Trace(text); },
            [&](YComPtr<platform::IVdsVolume>&, const platform::VDS_VOLUME_PROP& properties,
                const YString& name) {
              Trace("Checking for match " + name + " " + path);
              const std::string unique =
                  YUtil::AppendPathSep(YVolUtil::GetUniqueVolumeNameForPath(name), "\\");
              // The wanted path has to contain the volume's name, so a longer path below the
              // volume matches too. Both end in a separator, which stops a fallback name such as
              // ...\Volume1 from matching ...\Volume12. The wanted path is not translated, so it
              // must carry that name already.
              if (!ContainsNoCase(wanted, unique)) return false;
              type = properties.type;
              return true;
            });
      });
  return type;
}

// Mounting belongs to IVdsVolumeMF, so the volume found by path is asked for that interface first.
// An unknown path raises SVC_NOT_FOUND from the search.
void YVdsApi::Mount(const YString& path) {
  static const char kFunction[] = "TQ::YVdsApi::Mount";
  YComPtr<platform::IVdsVolume> volume;
  FindVolumeInterface(path, volume);
  YComPtr<platform::IVdsVolumeMF> files;
  Check(volume.QueryInterface(platform::IID_IVdsVolumeMF, files), __LINE__, kFunction);
  files->Mount();  // not examined: a volume that stays dismounted fails where it is used
}

YString YVdsApi::GetVolumeDeviceName(const YString& path) {
  YComPtr<platform::IVdsVolume> volume;
  FindVolumeInterface(path, volume);
  Properties<platform::VDS_VOLUME_PROP> properties;
  Check(volume->GetProperties(&properties), __LINE__, "TQ::YVdsApi::GetVolumeDeviceName");
  return Text(properties->pwszName);
}

uint32_t YVdsApi::GetVolumeFlags(const YString& path) {
  YComPtr<platform::IVdsVolume> volume;
  FindVolumeInterface(path, volume);
  Properties<platform::VDS_VOLUME_PROP> properties;
  Check(volume->GetProperties(&properties), __LINE__, "TQ::YVdsApi::GetVolumeFlags");
  return properties->ulFlags;
}

// volumeId picks the volume to change, and source gives only the GUID path it receives. That path
// is read first, so a source that was never initialized raises before VDS is searched.
void YVdsApi::SetVolumeGuid(const YWinUtil::YWinGuid& volumeId, const YVolume& source) const {
  const YString guidPath = source.GetGuidPath();
  Trace("Attempting to set volume guid of source object " + TraceText(volumeId) + " to " +
        guidPath);
  YComPtr<platform::IVdsVolume> volume;
  FindVolumeInterface(volumeId, volume);
  Properties<platform::VDS_VOLUME_PROP> properties;
  Check(volume->GetProperties(&properties), __LINE__, "TQ::YVdsApi::SetVolumeGuid");
  // The mount manager is addressed by device name, not by VDS id, hence the detour through the
  // properties.
  SvcGetGlobal()->GetWinMountMgrApi().SetVolumeGuid(Text(properties->pwszName), guidPath);
}

// Takes file system, label, cluster size and compression from source. An unknown file system is
// traced and returns without formatting, so a normal return does not prove that a format took
// place; a format that fails raises.
void YVdsApi::FormatVolume(YComPtr<platform::IVdsVolumeMF>& volume, const YVolume& source,
                           bool quick) const {
  static const char kFunction[] = "TQ::YVdsApi::FormatVolume";
  const YString fileSystem = source.GetFsType();
  uint32_t type = 0;
  try {
    type = GetFilesystemTypeFromString(fileSystem);
  } catch (const YError&) {
    Trace("Can't format, unknown filesystem type " + fileSystem);
    return;
  }
  const YString label = source.GetLabel();
  Trace("Formatting volume " + TraceText(source));
  Trace("  Label: " + label);
  Trace("  Cluster size: " + YString(std::to_string(source.GetClusterSize())));
  Trace("  File system type: " + fileSystem);
  Trace("  Quick format flag: " + Flag(quick));
  Trace("  Compression flag: " + Flag(source.IsCompressed()));
  try {
    // Adds 10 seconds to each format. InitializeRemovableDiskDevice has by then waited twice for
    // 10 seconds itself, which makes 30 in all.
    SvcDelay(kFormatPauseMs);
    const std::u16string wideLabel = platform::Utf8ToUtf16Text(label.c_str());
    YComPtr<platform::IVdsAsync> async;
    // The 1 is the force argument of the VDS call.
    Check(volume->Format(type, wideLabel.c_str(), source.GetClusterSize(), 1, quick,
                         source.IsCompressed(), &async),
          __LINE__, kFunction);
    // Format only starts the work and hands back an async object. Waiting inside the try gives a
    // failure of the running format the same trace and rethrow as a failure to start it.
    WaitForAsyncOperations(async, nullptr);
  } catch (const YError& error) {
    TraceCritical("Failed to format source volume " + TraceText(source) + " ", error);
    throw;
  }
}

void YVdsApi::FormatVolume(YComPtr<platform::IVdsVolume>& volume, const YVolume& source,
                           bool quick) const {
  YComPtr<platform::IVdsVolumeMF> files;
  Check(volume.QueryInterface(platform::IID_IVdsVolumeMF, files), __LINE__,
        "TQ::YVdsApi::FormatVolume");
  FormatVolume(files, source, quick);
}

}  // namespace TQ

// The driver packages a bare-metal recovery may need on other hardware:
// for every present device of the bus, network, port and storage-adapter
// setup classes that has a service, every entry of its installed driver's
// package folder in the driver store, but the precompiled ".PNF" files,
// goes to a callback. Header code, compiled into the volume agent modules.
//
// A failure ends only the walk of one device set, traced there; nothing
// leaves ApplyToDriverClasses. Before Windows 6.0 there is no driver
// store, so every device with a service ends its set's walk and no file is
// reported. Runs on the caller's thread and keeps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host_error.h"
#include "platform/setup_api.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string.h"
#include "sup++/win/class_trace.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/trace/trace.h"

class YDriverInfo {
 public:
  using FileCallback = std::function<void(const TQ::YString& path)>;
  // A device-information set, destroyed when the last holder lets go.
  using DeviceSet = std::shared_ptr<void>;
  struct InstalledDriver {
    platform::SP_DEVINFO_DATA device;
    platform::SP_DRVINFO_DATA_V2_W driver;
  };

  // One member of a device set; index kEnd once past the last.
  class DevInfoIterator {
   public:
    static constexpr uint32_t kEnd = 0xFFFFFFFF;
    explicit DevInfoIterator(platform::HDEVINFO set) : m_set(set), m_index(0), m_data() {
      m_data.cbSize = sizeof m_data;
    }
    // Reads the member at the index, or marks the end; a failure other
    // than the end, repeated once, is TQ::YError (DR_EXC, Win32 error).
    void updateInfoData() {
      if (platform::SetupDiEnumDeviceInfo(m_set, m_index, &m_data)) return;
      uint32_t error = platform::GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) {
        m_index = kEnd;
        return;
      }
      if (platform::SetupDiEnumDeviceInfo(m_set, m_index, &m_data)) return;
      error = platform::GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) {
        m_index = kEnd;
      } else if (error != 0) {
        TQ::YRaise(DR_EXC, error, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
                   "YDriverInfo::DevInfoIterator::updateInfoData");
      }
    }

    platform::HDEVINFO m_set;
    uint32_t m_index;
    platform::SP_DEVINFO_DATA m_data;
  };

  static void ApplyToDriverClasses(const FileCallback& onFile) {
    static const char16_t* const kClasses[] = {
        u"1394",      u"61883",       u"HDC",      u"MULTIFUNCTION", u"NET",
        u"NETCLIENT", u"NETSERVICE",  u"NETTRANS", u"PCMCIA",        u"PORTS",
        u"SBP2",      u"SCSIADAPTER", u"USB"};
    for (const char16_t* name : kClasses) ApplyToClass(name, onFile);
  }

  static void ApplyToClass(const std::u16string& name, const FileCallback& onFile) {
    for (const GUID& guid : GetClassGuids(name)) {
      const DeviceSet set = OpenClassDevices(guid);
      if (set) ApplyToDevInfoHdl(set, onFile);
    }
  }

  static uint32_t GetClassGuidCount(const std::u16string& name) {
    uint32_t count = 0;
    if (!platform::SetupDiClassGuidsFromNameExW(name.c_str(), nullptr, 0, &count, nullptr,
                                                nullptr)) {
      const uint32_t error = platform::GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) {
        Trace(DR_TRACE, "Failed to determine interface class from string " + Utf8(name) + " " +
                            std::to_string(error));
        return 0;
      }
    }
    if (count == 0) Trace(DR_TRACE, "No matching driver class from string " + Utf8(name));
    return count;
  }

  static std::vector<GUID> GetClassGuids(const std::u16string& name) {
    const uint32_t count = GetClassGuidCount(name);
    std::vector<GUID> guids(count, GUID{});
    if (count == 0) return guids;
    uint32_t required = 0;
    platform::SetupDiClassGuidsFromNameExW(name.c_str(), guids.data(), count, &required, nullptr,
                                           nullptr);
    return guids;
  }

  // The class's present devices; empty when the set cannot be made.
  static DeviceSet OpenClassDevices(const GUID& guid) {
    platform::HDEVINFO set =
        platform::SetupDiGetClassDevsW(&guid, nullptr, nullptr, platform::DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return DeviceSet();
    return DeviceSet(set, [](void* handle) { platform::SetupDiDestroyDeviceInfoList(handle); });
  }

  static void ApplyToDevInfoHdl(const DeviceSet& set, const FileCallback& onFile) {
    try {
      DevInfoIterator at(set.get());
      at.updateInfoData();
      for (; at.m_index != DevInfoIterator::kEnd; ++at.m_index, at.updateInfoData())
        ApplyToDevice(set.get(), at.m_data, onFile);
    } catch (const TQ::YError&) {
      // Its summary was traced where it was raised.
    } catch (const std::exception& error) {
      Trace(DR_EXC, std::string("Failed enumerating driver info: ") + error.what());
    }
  }

  // Absent when any step fails; nothing is traced.
  static std::optional<InstalledDriver> GetInstalledDriver(platform::HDEVINFO set,
                                                           platform::SP_DEVINFO_DATA& device) {
    platform::SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof params;
    if (!platform::SetupDiGetDeviceInstallParamsW(set, &device, &params)) return std::nullopt;
    // Only the driver installed on the device, excluded drivers included.
    params.FlagsEx |= platform::DI_FLAGSEX_INSTALLEDDRIVER | platform::DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
    if (!platform::SetupDiSetDeviceInstallParamsW(set, &device, &params)) return std::nullopt;
    if (!platform::SetupDiBuildDriverInfoList(set, &device, platform::SPDIT_CLASSDRIVER))
      return std::nullopt;
    InstalledDriver installed{device, {}};
    installed.driver.cbSize = sizeof installed.driver;
    if (!platform::SetupDiEnumDriverInfoW(set, &device, platform::SPDIT_CLASSDRIVER, 0,
                                          &installed.driver))
      return std::nullopt;
    return installed;
  }

  static bool HasService(platform::HDEVINFO set, platform::SP_DEVINFO_DATA& device) {
    uint32_t bytes = 0;
    if (!platform::SetupDiGetDeviceRegistryPropertyW(set, &device, platform::SPDRP_SERVICE, nullptr,
                                                     nullptr, 0, &bytes) &&
        platform::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      bytes = 0;
    if (bytes == 0) return false;
    std::vector<char16_t> service(bytes, u'\0');
    platform::SetupDiGetDeviceRegistryPropertyW(
        set, &device, platform::SPDRP_SERVICE, nullptr, reinterpret_cast<uint8_t*>(service.data()),
        uint32_t(service.size() * sizeof(char16_t)), nullptr);
    return service[0] != u'\0';
  }

  // The package folder of the INF in the driver store; empty when there is
  // none (and always before Windows 6.0).
  static std::u16string GetDriverStoreFolder(const std::u16string& infFile) {
    if (SvcGetOSVersion() < 0x600) return std::u16string();
    const size_t slash = infFile.find_last_of(u"\\/");
    const std::u16string name = slash == std::u16string::npos ? infFile : infFile.substr(slash + 1);
    char16_t location[260] = {};
    if (!platform::SetupGetInfDriverStoreLocationW(name.c_str(), nullptr, nullptr, location, 260,
                                                   nullptr))
      return std::u16string();
    const std::u16string path(location);
    const size_t parent = path.find_last_of(u'\\');
    return parent == std::u16string::npos ? std::u16string() : path.substr(0, parent);
  }

  // False for a ".PNF" file, in any case.
  static bool IsNotPnfFile(const TQ::YString& path) {
    const std::string text = path;
    const size_t component = text.find_last_of('\\');
    const size_t dot = text.find_last_of('.');
    if (dot == std::string::npos || (component != std::string::npos && dot < component))
      return true;
    const std::string extension = text.substr(dot);
    if (extension.size() != 4) return true;
    for (size_t i = 0; i < 4; ++i)
      if (std::toupper(static_cast<unsigned char>(extension[i])) != ".PNF"[i]) return true;
    return false;
  }

 private:
  static constexpr const char* kSource = "dr\\drm\\YDriverInfo";
  static constexpr const char* kPrefix = "YDriverInfo:";

  static void Trace(uint32_t level, const std::string& text) {
    TQ::ClassTrace(level, kPrefix, text);
  }
  static std::string Utf8(const std::u16string& text) { return TQ::YString(text.c_str()); }

  // One level of the folder through the file layer, files and folders
  // alike; a folder that cannot be listed is a standard exception.
  static std::vector<TQ::YString> ListFolder(const std::string& folder) {
    if (folder.empty()) throw std::runtime_error("cannot list a folder without a path");
    _tagSYSFIND find;
    if (SvcFindFile(0, folder.c_str(), &find) != SVC_OK || !(find.attributes & 0x10))
      throw std::runtime_error("no such folder: " + folder);
    std::vector<TQ::YString> entries;
    uint32_t status = SvcFindFirst(0, folder.c_str(), nullptr, &find);
    for (; status == SVC_OK; status = SvcFindNext(&find))
      entries.push_back(TQ::YString(folder + "\\" + find.name));
    SvcFindClose(&find);
    if (status != SVC_END_OF_ENUM)
      throw std::runtime_error("cannot list " + folder + ": status " + std::to_string(status));
    return entries;
  }

  static void ApplyToDevice(platform::HDEVINFO set, platform::SP_DEVINFO_DATA& device,
                            const FileCallback& onFile) {
    std::optional<InstalledDriver> installed = GetInstalledDriver(set, device);
    if (!installed) return;
    std::vector<uint8_t> buffer(sizeof(platform::SP_DRVINFO_DETAIL_DATA_W));
    auto* detail = reinterpret_cast<platform::SP_DRVINFO_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(platform::SP_DRVINFO_DETAIL_DATA_W);
    if (!platform::SetupDiGetDriverInfoDetailW(set, &device, &installed->driver, detail,
                                               uint32_t(buffer.size()), nullptr)) {
      // Only the hardware-id list was cut.
      const uint32_t error = platform::GetLastError();
      if (error != ERROR_MORE_DATA && error != ERROR_INSUFFICIENT_BUFFER)
        TQ::YRaise(CRITICAL, error, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
                   "YDriverInfo::ApplyToDevInfoHdl");
    }
    const std::string description = Utf8(detail->DrvDescription);
    if (!HasService(set, device)) {
      Trace(DR_EXC, "Failed to determine service name for driver " + description);
      return;
    }
    const std::string folder = Utf8(GetDriverStoreFolder(detail->InfFileName));
    bool reported = false;
    for (const TQ::YString& entry : ListFolder(folder)) {
      if (!IsNotPnfFile(entry)) continue;
      onFile(entry);
      reported = true;
    }
    if (!reported)
      TQ::YRaiseInfo(CRITICAL, SVC_NOT_SUPPORTED, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YDriverInfo::ApplyToDevInfoHdl", "Platform does not support driver store");
    Trace(DR_TRACE, "Found driver " + description);
  }
};

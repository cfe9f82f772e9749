// Restoring onto a virtual machine: WMI tells VMware and Hyper-V from
// physical hardware, and the restored system's drivers for the virtual
// storage controller are set to start at boot.
#include <tinyxml.h>

#include <memory>

#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_winpe_util.h"
#include "sup++/win/y_wmi_monitor.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"

namespace TQ {
namespace DR {

namespace {

const char kPrefix[] = "YServerInfoManager:";
const char kFile[] = "dr\\drm\\YServerInfoManager";
const uint32_t kSampleInterval = 500;
const uint32_t kAllAccess = 0xF003F;

// Builds the request as a wmiClassQuery root with one child for each WMI class and an empty
// element for each property wanted. GetVMType looks up the answer by the same class and property
// names, so a name changed here must change there too.
YString QueryText() {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  // LinkEndChild takes ownership of the node it is given, so each unique_ptr holds its element
  // only until release() hands it to the parent.
  auto root = std::make_unique<TiXmlElement>("wmiClassQuery");
  auto system = std::make_unique<TiXmlElement>("Win32_ComputerSystem");
  system->LinkEndChild(new TiXmlElement("Manufacturer"));
  system->LinkEndChild(new TiXmlElement("Model"));
  root->LinkEndChild(system.release());
  auto bios = std::make_unique<TiXmlElement>("Win32_BIOS");
  bios->LinkEndChild(new TiXmlElement("Version"));
  root->LinkEndChild(bios.release());
  document.LinkEndChild(root.release());
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  document.Accept(&printer);
  return YString(printer.CStr());
}

// The attribute of the class element's first entry; "" when any is missing.
YString FirstEntryAttribute(const TiXmlElement* root, const char* className, const char* name) {
  // The root must not be null, which GetVMType checks first. A null from one step carries through
  // to the next, so a class absent from the answer ends as empty text and matches neither machine
  // test.
  const TiXmlElement* element = root->FirstChildElement(className);
  const TiXmlElement* entry = element ? element->FirstChildElement("entry") : nullptr;
  const char* value = entry ? entry->Attribute(name) : nullptr;
  return YString(value ? value : "");
}

// A Start value of 0 makes Windows load the driver at boot. The control set is a path below
// HKEY_LOCAL_MACHINE, so the hive must already be loaded: restored_system\ControlSet001 with
// LSI_SAS opens restored_system\ControlSet001\Services\LSI_SAS\.
void SetBootStart(YRegistry& registry, const YString& controlSet, const char* driver,
                  uint32_t level) {
  const YString key = controlSet + "\\Services\\" + driver + "\\";
  registry.Open(HKEY_LOCAL_MACHINE, key, 0, kAllAccess);
  registry.SetValueDWORD("Start", 0);
  ClassTrace(level, kPrefix, "Set: " + key + "Start = 0");
}

}  // namespace

YServerInfoManager::VM_TYPE YServerInfoManager::GetVMType() const {
  ClassTrace(DR_TRACE, kPrefix, "Using WMI to query machine type");
  const YString query = QueryText();
  YString sample;
  {
    // The inner block ends the monitor's life once the sample is taken; the text is declared
    // outside to outlive it.
    YWmiMonitor monitor(query, kSampleInterval);
    sample = monitor.GetXmlData();
  }
  TiXmlDocument response;
  response.Parse(sample.c_str());
  const TiXmlElement* root = response.RootElement();
  // An answer without a root is an error and not VM_NONE, because VM_NONE would make
  // ProcessDriverKeys skip the drivers without a failure.
  if (!root) {
    ClassTrace(CRITICAL, kPrefix, "WMI query XML:" + query);
    ClassTrace(CRITICAL, kPrefix, "WMI query response XML:" + sample);
    YRaiseInfo(CRITICAL, SVC_NOT_A_NUMBER, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::DR::YServerInfoManager::GetVMType", "Failed to parse WMI query response");
  }
  const YString manufacturer = FirstEntryAttribute(root, "Win32_ComputerSystem", "Manufacturer");
  const YString model = FirstEntryAttribute(root, "Win32_ComputerSystem", "Model");
  const YString version = FirstEntryAttribute(root, "Win32_BIOS", "Version");
  ClassTrace(
      CRITICAL, kPrefix,
      "WMI response - Manufacturer:" + manufacturer + " Model:" + model + " Version:" + version);
  const std::string lowerManufacturer = YUtil::Lowerify(manufacturer);
  const std::string lowerModel = YUtil::Lowerify(model);
  // Either text may contain the word, so a model of "VMware Virtual Platform" is enough whatever
  // the manufacturer says.
  if (lowerModel.find("vmware") != std::string::npos ||
      lowerManufacturer.find("vmware") != std::string::npos) {
    ClassTrace(CRITICAL, kPrefix, "Detected VMware virtual machine");
    return VM_VMWARE;
  }
  // Both texts must match in full here: the manufacturer alone would also fit physical machines.
  // The BIOS version is traced but decides nothing.
  if (lowerModel == "virtual machine" && lowerManufacturer == "microsoft corporation") {
    ClassTrace(CRITICAL, kPrefix, "Detected Hyper-V virtual machine");
    return VM_HYPERV;
  }
  return VM_NONE;
}

void YServerInfoManager::ProcessDriverKeys(YServerInfoRecoveryContext& context) const {
  const VM_TYPE type = GetVMType();
  if (type == VM_NONE) {
    ClassTrace(CRITICAL, kPrefix, "Not attempting P2V restore, no virtual machine detected");
    return;
  }
  const YString status = context.m_sourceServerInfo.GetP2VStatus();
  // A status other than OK only warns; the start values are still written.
  if (static_cast<const std::string&>(status) != "OK")
    ClassTrace(CRITICAL, kPrefix,
               "Warning: Drivers necessary for P2V may be missing - P2V status: " + status);
  try {
    // The registry object unloads the hive it loaded on the way out,
    // before an error reaches the handler below.
    YRegistry registry;
    ClassTrace(CRITICAL, kPrefix, "Enabling drivers in system hive");
    const YString hive = SvcGetGlobal()->GetWinpeUtil().GetRestoredSystemHive();
    ClassTrace(DR_TRACE, kPrefix, "Loading hive " + hive);
    // The hive hangs under its own key name, so the paths below change the restored system and not
    // the running one.
    registry.LoadHive(HKEY_LOCAL_MACHINE, "restored_system", hive);
    registry.Open(HKEY_LOCAL_MACHINE, "restored_system\\Select", 0, kAllAccess);
    const uint32_t standard = registry.GetValueDWORD("Default");
    const uint32_t current = registry.GetValueDWORD("Current");
    const uint32_t lastKnownGood = registry.GetValueDWORD("LastKnownGood");
    ClassTrace(DR_TRACE, kPrefix,
               "ControlSet - Default:" + YUtil::NumberToString(standard) +
                   " Current:" + YUtil::NumberToString(current) +
                   " LastKnownGood:" + YUtil::NumberToString(lastKnownGood));
    YString number;
    number.Format("%03.3u", current);
    // CurrentControlSet exists only in a running system, so the set is picked by number: Current =
    // 1 formats as "001" and gives restored_system\ControlSet001. Default and LastKnownGood are
    // only traced.
    const YString controlSet = "restored_system\\ControlSet" + YString(number.substr(0, 3));
    ClassTrace(DR_TRACE, kPrefix, "ControlSet:" + controlSet);
    // VM_NONE has already returned, so the other branch is Hyper-V, which gets both IDE drivers.
    if (type == VM_VMWARE) {
      SetBootStart(registry, controlSet, "LSI_SAS", CRITICAL);
    } else {
      SetBootStart(registry, controlSet, "intelide", DR_TRACE);
      SetBootStart(registry, controlSet, "pciide", DR_TRACE);
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to update driver keys ", error);
    // Passing the error on makes FinalizeRestore fail too.
    throw;
  }
}

}  // namespace DR
}  // namespace TQ

/*
 * Connects the service framework to the volume agent's manager: it checks the system version,
 * creates the module's instance, registers the object classes and turns class opcodes into manager
 * calls. AllocateInstance and ReleaseInstance enclose Start and Stop in an instance's life, and
 * the class registrations made by Start are undone partly in Stop and partly in ReleaseInstance.
 * MapError rewrites only COM errors of one facility, taking the status from a fixed table and the
 * text from a system library.
 */
#include "ods++/server/vam/core/y_vam_driver_base.h"

#include <string>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods/service/class_driver.h"
#include "platform/format_message.h"
#include "platform/module_library.h"
#include "platform/utf16_text.h"
#include "sup++/util/util_wrappers.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/service/service_registry.h"
#include "sup/trace/message_catalogue.h"

namespace {

const char kSource[] = "vam\\YVamDriverBase";
const char kCatalogue[] = "xxxvam";
const uint32_t kContainerClass = 1814;
const uint32_t kObjectClass = 1815;
const uint32_t kFileSystemClasses[] = {1537, 1538, 1539};
const uint32_t kVssFacility = 0x8004;
const uint32_t kVssUnknownStatus = 5120;
const uint32_t kMessageUnits = 1024;

struct VssRow {
  uint32_t result;
  uint32_t status;
};

// Searched from the top by exact value. Several results may share a status: 0x8004230C and
// 0x8004230E both become 5095.
const VssRow kVssRows[] = {
    {0x80042301, 5090}, {0x80042306, 5093}, {0x80042308, 5086}, {0x8004230C, 5095},
    {0x8004230D, 62},   {0x8004230E, 5095}, {0x8004230F, 5094}, {0x80042310, 5096},
    {0x80042311, 5096}, {0x80042312, 5091}, {0x80042313, 5087}, {0x80042314, 5087},
    {0x80042316, 5099}, {0x80042317, 5092}, {0x80042318, 5100}, {0x80042319, 5080},
    {0x8004231D, 3013}, {0x8004231F, 3026}, {0x80042328, 5087}, {0x80042329, 5087},
    {0x800423F0, 5084}, {0x800423F1, 5089}, {0x800423F2, 5087}, {0x800423F3, 5085},
    {0x800423F4, 5080},
};

// The class opcodes carry two records; none is a caller's fault.
void NeedArguments(const _tagVariant* arguments, const YVamDriverBase* driver) {
  // Tests only the array pointer. The sender must supply two elements, because IoHandler reads
  // indexes 0 and 1.
  if (!arguments)
    TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "YVamDriverBase::IoHandler",
               driver);
}

}  // namespace

YVamDriverBase::YVamDriverBase(const TQ::YString& shortName)
    : TQ::YServiceDriver(0, VAM_DRIVER_CLASS, shortName,
                         TQ::YUtil::ExpandMacros("$product$ VSS Agent Manager"), "$copyright1$",
                         "$copyright2$", VAM_SERVICE_ID, "Vss Agent Manager Service"),
      m_commandManager(this) {
  // Done in the body, after the base and the dispatcher are constructed, so VamDriver() does not
  // hand out a driver without them.
  SetVamDriver(this);
}

YVamDriverBase::~YVamDriverBase() {
  // The comparison keeps a driver that is no longer the module's from clearing the entry of the
  // one that replaced it.
  if (VamDriver() == this) SetVamDriver(nullptr);
}

void YVamDriverBase::Start(TQ::YInstance* instance) {
  // The base start comes first: if it throws, no class gets registered.
  TQ::YServiceDriver::Start(instance);
  uint64_t handle = *instance;
  OdsClsRegisterClass(&handle, kContainerClass);
  OdsClsRegisterClass(&handle, kObjectClass);
  for (uint32_t classId : kFileSystemClasses) OdsClsRegisterClass(&handle, classId);
}

void YVamDriverBase::Stop(TQ::YInstance* instance) {
  SvcDeregisterService(*instance);
  uint64_t handle = *instance;
  // The file system classes stay registered until ReleaseInstance, so a start after this stop asks
  // for them again while they are still present.
  OdsClsDeregisterClass(&handle, kContainerClass);
  OdsClsDeregisterClass(&handle, kObjectClass);
  TQ::YServiceDriver::Stop(instance);
}

// The caller passes its own name, so the error points to the check that refused and not to this
// helper.
void YVamDriverBase::CheckVersion(bool accepted, const char* function) const {
  if (!accepted) TQ::YRaise(VAM_EXC, SVC_NOT_SUPPORTED, 0, __LINE__, kSource, function, this);
}

void YVamDriverBase::Detect() {
  // The version word holds the major number above the minor one: 0x600 passes, 0x502 is refused.
  CheckVersion(SvcGetOSVersion() >= 0x600, "YVamDriverBase::Detect");
}

void YVamDriverBase::IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) {
  // The cast is unchecked and holds as long as the instance comes from AllocateInstance.
  auto* manager = static_cast<YVamManager*>(instance);
  switch (opcode) {
    case IOCMD_ODS_SCAN_OPEN:
    case IOCMD_ODS_SCAN_READ:
    case IOCMD_ODS_SCAN_CLOSE:
      NeedArguments(arguments, this);
      // Scan opcodes carry the class id first and the record second.
      manager->ScanControl(arguments[0].value.u32, opcode,
                           static_cast<_tagODSSCAN*>(arguments[1].value.ptr));
      return;
    case IOCMD_ODS_BACKUP_INITIALIZE:
    case IOCMD_ODS_BACKUP_BEGIN:
    case IOCMD_ODS_BACKUP_END:
    case IOCMD_ODS_RESTORE_BEGIN:
    case IOCMD_ODS_RESTORE_END:
      NeedArguments(arguments, this);
      // Job control has the reverse order of the scans: record first, class id second. Mixing them
      // up would use a number as a pointer.
      manager->BVRControl(static_cast<_tagODSTSK*>(arguments[0].value.ptr), opcode,
                          arguments[1].value.u32);
      return;
    default:
      TQ::YServiceDriver::IoHandler(instance, opcode, arguments);
  }
}

TQ::YInstance* YVamDriverBase::AllocateInstance() {
  auto* manager = new YVamManager();
  uint32_t status = SvcLoadMessage(VAM_MESSAGE_GROUP, kCatalogue);
  if (status != SVC_OK) {
    // The manager's constructor has already set VamManager; deleting it here resets that pointer
    // before the error leaves.
    delete manager;
    TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, "YVamDriverBase::AllocateInstance", this);
  }
  return manager;
}

void YVamDriverBase::ReleaseInstance(TQ::YInstance* instance) {
  // The tree and the job contexts end while the message catalogue is still loaded, and the handle
  // is read before the base call destroys the instance.
  instance->Deinitialize();
  uint64_t handle = *instance;
  for (uint32_t classId : kFileSystemClasses) OdsClsDeregisterClass(&handle, classId);
  SvcUnloadMessage(VAM_MESSAGE_GROUP);
  TQ::YServiceDriver::ReleaseInstance(instance);
}

// For example, 0x80042308 gives 5086, while 0x80042302 has no row and gives 5120.
uint32_t YVamDriverBase::MapVssResult(uint32_t result) {
  for (const VssRow& row : kVssRows)
    if (row.result == result) return row.status;
  return kVssUnknownStatus;
}

void YVamDriverBase::MapError(TQ::YErrorBase* error) const {
  const uint32_t result = error->GetOriginalCcode();
  // The upper half selects the facility: 0x80042306 shifted by 16 is 0x8004 and goes on;
  // 0x80070005 gives 0x8007 and the error stays as it is.
  if (error->GetType() != TQ::YERROR_KIND_COM || (result >> 16) != kVssFacility) return;
  // Set before the library is tried, so the status is mapped even when the text cannot be had.
  error->SetCcode(MapVssResult(result));
  HANDLE library = platform::LoadLibraryW(u"vsstrace.dll");
  if (!library) return;
  char16_t message[kMessageUnits] = {};
  platform::FormatMessageW(
      platform::FORMAT_MESSAGE_FROM_HMODULE | platform::FORMAT_MESSAGE_IGNORE_INSERTS, library,
      result, 0, message, kMessageUnits, nullptr);
  std::string text;
  if (!platform::Utf16ToUtf8Text(message, &text)) text.clear();
  // System messages usually end in a line break. Each character is replaced by itself, so a
  // closing CR LF becomes two spaces and the length stays the same.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  error->SetDescription(text.c_str());
  platform::FreeLibrary(library);
}

void YVamDriverBase::ServiceDispatch(TQ::YInstance* instance, uint32_t commandId,
                                     const TQ::YConnection& connection) {
  m_commandManager.ManageCommand(instance, commandId, connection);
}

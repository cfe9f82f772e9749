/*
 * Receives the opcodes the service sends to the Exchange agent and routes them to their handlers.
 * Ex2DriverEntry answers detection itself; Dispatch then takes start, stop and configuration, and
 * after them the opcodes that need arguments, leaving unknown ones to OdsClsClassIoCommand. Start
 * prepares the instance, reads the groups and registers the classes; Stop takes this down again,
 * beginning with the classes. Between the two, object opcodes are split by class id into
 * storage-group and MTA functions. Configuration and the release of the directory list run under
 * Ex2ListLock, because a refresh works on the same lists.
 */
#include "ods/dd/exc/driver_entry.h"

#include <cstdio>
#include <cstring>

#include "ods/dd/exc/configuration.h"
#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/exchange_version.h"
#include "ods/dd/exc/group_backup.h"
#include "ods/dd/exc/group_refresh.h"
#include "ods/dd/exc/group_restore.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/mta_backup.h"
#include "ods/dd/exc/mta_open.h"
#include "ods/dd/exc/mta_restore.h"
#include "ods/dd/exc/result_mapping.h"
#include "ods/service/buffer_calls.h"
#include "platform/host_error.h"
#include "platform/module_library.h"
#include "platform/registry_security.h"
#include "sup/core/memory.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_registry.h"

// The table is built on the first call and returned by reference, so a replaced entry stays in
// force for later calls.
Ex2ClassCalls& Ex2Classes() {
  static Ex2ClassCalls calls{OdsClsRegisterClass, OdsClsDeregisterClass, SvcUpdateLoadState};
  return calls;
}

namespace {

// Registered in this order, deregistered in the reverse.
const uint32_t kClasses[] = {EX2_CLASS_CONTAINER,    EX2_CLASS_GROUP_ALIAS, EX2_CLASS_STORAGE_GROUP,
                             EX2_CLASS_MTA,          EX2_CLASS_DATABASE,    EX2_CLASS_RESERVED_1607,
                             EX2_CLASS_RESERVED_1605};

// The cast works because the service's record is the first part of _tagEX2_INSTANCE; ClearInstance
// relies on the same layout.
_tagEX2_INSTANCE* Ex2(_tagSYSINS* instance) {
  return reinterpret_cast<_tagEX2_INSTANCE*>(instance);
}

// Leaves the header alone, since Start still needs its handle, and zeroes everything behind it.
// Nothing is released, so on an instance that already holds lists this would lose them.
void ClearInstance(_tagEX2_INSTANCE* instance) {
  memset(reinterpret_cast<uint8_t*>(instance) + sizeof(_tagSYSINS), 0,
         sizeof(_tagEX2_INSTANCE) - sizeof(_tagSYSINS));
  instance->incrementalMode = 1;
  instance->differentialMode = 2;
  instance->acquireRights = 1;
}

uint32_t Start(_tagEX2_INSTANCE* instance) {
  // The refusal comes before the instance is changed or a class registered, so there is nothing to
  // undo.
  if (Ex2RegistryKeyPresent("SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup") ||
      Ex2RegistryKeyPresent("SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup")) {
    Msg(EXCHANGE,
        "EX2: Exchange Server 2010 and above are not supported by this Agent, driver unloaded");
    return 3;
  }
  Msg(EXCHANGE, "EX2: Initializing Exchange 2000 Connector");
  ClearInstance(instance);
  // Only tests whether the cluster library can be loaded: it is released at once, and a failure
  // does not stop the start.
  if (HANDLE cluster = platform::LoadLibrary("clusapi.dll")) {
    instance->clusterAvailable = 1;
    platform::FreeLibrary(cluster);
  } else {
    // The library's %x pads to eight digits; this line shows the plain code.
    char error[16];
    snprintf(error, sizeof(error), "%x", platform::GetLastError());
    Msg(EXCHANGE, "EX2: Failed to load Cluster library [0x%s] ", error);
  }
  // The groups are read before the classes are registered and the state becomes running.
  // ClearInstance must have run by then, or the refresh would meet whatever the memory held
  // before.
  Ex2RefreshGroups(instance, true);
  uint64_t handle = instance->header.handle;
  for (uint32_t classId : kClasses) Ex2Classes().registerClass(&handle, classId);
  Ex2Classes().updateLoadState(&instance->header, SVC_LOAD_RUNNING);
  return 0;
}

// Deregisters the classes before it frees the instance's data, and reports the stopped state last.
uint32_t Stop(_tagEX2_INSTANCE* instance) {
  uint64_t handle = instance->header.handle;
  // The test comes before the decrement, so the body sees the unsigned i go from 6 down to 0 for
  // the seven classes.
  for (size_t i = sizeof(kClasses) / sizeof(kClasses[0]); i-- > 0;)
    Ex2Classes().deregisterClass(&handle, kClasses[i]);
  Ex2FreeInstanceGroups(instance);
  std::lock_guard<std::mutex> held(Ex2ListLock());
  SvcReleaseMemory(instance->directoryList);
  instance->directoryList = nullptr;
  instance->directoryCount = 0;
  const Ex2EseClient& ese = Ex2Ese();
  // These two blocks must go back through the ESE client's own functions, whose slots are null
  // while the client is not bound.
  if (instance->registeredInfo && ese.freeRegisteredInfo)
    ese.freeRegisteredInfo(0, instance->registeredInfo);
  if (instance->nodeTree && ese.freeNodes) ese.freeNodes(instance->nodeTree);
  instance->registeredInfo = nullptr;
  instance->nodeTree = nullptr;
  // Runs with the list lock held, so it must not take that lock itself.
  Ex2FreeGroupConfigList(instance);
  Ex2Classes().updateLoadState(&instance->header, SVC_LOAD_STOPPED);
  return 0;
}

// Only the node and container classes can be scanned. Another class is traced with the name of the
// refused step and gives 3000.
uint32_t ScanOpcode(_tagEX2_INSTANCE* instance, uint32_t opcode, _tagVariant* arguments) {
  const uint32_t classId = arguments[0].value.u32;
  auto* scan = static_cast<_tagODSSCAN*>(arguments[1].value.ptr);
  if (classId == ODS_NODE_CLASS || classId == EX2_CLASS_CONTAINER)
    return Ex2Scan(instance, opcode, classId, scan);
  const char* form = opcode == IOCMD_ODS_SCAN_OPEN ? "EX2: ScanOpen Error: Unsupported ClassId [%d]"
                     : opcode == IOCMD_ODS_SCAN_READ
                         ? "EX2: ScanRead Error: Unsupported ClassId [%d]"
                         : "EX2: ScanClose Error: Unsupported ClassId [%d]";
  Msg(EXCHANGE, form, classId);
  return 3000;
}

uint32_t ObjectOpen(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  Msg(EXCHANGE, "EX2: ODS_OBJECT_OPEN called Id [%d]", object->classId);
  // A backup counts its bytes from zero; ObjectClose reads the total back.
  if (object->readFlag) Ex2SetObjectByteTotal(object, 0);
  if (object->classId == EX2_CLASS_STORAGE_GROUP)
    return object->readFlag ? Ex2OpenGroupBackup(instance, object)
                            : Ex2OpenGroupRestore(instance, object);
  if (object->classId == EX2_CLASS_MTA) return Ex2OpenMta(instance, object);
  return 0;
}

uint32_t ObjectClose(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  Msg(EXCHANGE, "EX2: ODS_OBJECT_CLOSE called Id [%d]", object->classId);
  if (object->readFlag) {
    // The 64-bit total is split into two 32-bit words: 5,000,000,000 bytes give 705,032,704 in the
    // first and 1 in the second.
    const uint64_t total = Ex2ObjectByteTotal(object);
    // The object's reported size: its first two driver words.
    object->driverWords[0] = uint32_t(total);
    object->driverWords[1] = uint32_t(total >> 32);
    Msg(EXCHANGE, "EX2: Total backup size low [%d]", uint32_t(total));
    Msg(EXCHANGE, "EX2: Total backup size high [%d]", uint32_t(total >> 32));
  }
  if (object->classId == EX2_CLASS_STORAGE_GROUP)
    Msg(EXCHANGE, object->readFlag ? "EX2: Backup Close" : "EX2: Restore Close");
  if (object->classId == EX2_CLASS_MTA) return Ex2CloseMta(instance, object);
  return 0;
}

// The first switch takes the opcodes that need no arguments or check them themselves. Only past
// the null test after it may arguments[0] be read.
uint32_t Dispatch(_tagEX2_INSTANCE* instance, uint32_t opcode, _tagVariant* arguments) {
  _tagSYSINS* record = &instance->header;
  switch (opcode) {
    case IOCMD_START:
      return Start(instance);
    case IOCMD_STOP:
      return Stop(instance);
    case IOCMD_CONFIG: {
      if (!arguments) return 36;
      // A refresh may rebuild the list the page is copied from or into.
      std::lock_guard<std::mutex> held(Ex2ListLock());
      return Ex2Configure(instance, arguments[0].value.u32, arguments[1].value.u32,
                          arguments[2].value.u32, arguments[3].value.ptr,
                          static_cast<const char*>(arguments[4].value.ptr));
    }
    default:
      break;
  }
  if (!arguments) return OdsClsClassIoCommand(record, opcode, arguments);
  // For the three scan opcodes this slot holds a class id, so object must not be used there.
  auto* object = static_cast<_tagODSOBJECT*>(arguments[0].value.ptr);
  switch (opcode) {
    case IOCMD_ODS_SCAN_OPEN:
    case IOCMD_ODS_SCAN_READ:
    case IOCMD_ODS_SCAN_CLOSE:
      return ScanOpcode(instance, opcode, arguments);
    case IOCMD_ODS_OBJECT_OPEN:
      return ObjectOpen(instance, object);
    case IOCMD_ODS_OBJECT_READ:
      return 3085;
    case IOCMD_ODS_OBJECT_WRITE:
      Msg(CRITICAL, "EX2: Error: IOCMD_ODS_OBJECT_WRITE should never be called");
      return 0;
    case IOCMD_ODS_OBJECT_CLOSE:
      return ObjectClose(instance, object);
    case IOCMD_ODS_READ_OBJECT:
      if (object->classId == EX2_CLASS_STORAGE_GROUP) return Ex2ReadGroup(instance, object);
      if (object->classId == EX2_CLASS_MTA) return Ex2ReadMta(instance, object);
      return OdsClsClassIoCommand(record, opcode, arguments);
    case IOCMD_ODS_WRITE_OBJECT:
      if (object->classId == EX2_CLASS_STORAGE_GROUP) return Ex2WriteGroup(instance, object);
      if (object->classId == EX2_CLASS_MTA) return Ex2WriteMta(instance, object);
      // Data of another class is not written: its buffer, if there is one, goes to
      // OdsClsWritePutBuffer_Trace and the opcode reports 0.
      if (arguments[1].value.ptr)
        OdsClsWritePutBuffer_Trace(__FILE__, __LINE__, object,
                                   static_cast<_tagSYSIO*>(arguments[1].value.ptr));
      return 0;
    case IOCMD_ODS_BACKUP_BEGIN:
      // A failed refresh is only traced; the opcode still gives 0, so it does not hold up the
      // backup.
      if (uint32_t status = Ex2RefreshGroups(instance, true))
        Msg(EXCHANGE, "EX2: Error [%lu] when attempting to add exclusion filters", status);
      return 0;
    default:
      return OdsClsClassIoCommand(record, opcode, arguments);
  }
}

}  // namespace

// A null instance gives 36 directly, while statuses from Dispatch, the default handler's included,
// pass through Ex2CheckResult.
uint32_t Ex2DriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  // Detection comes without an instance: the agent always applies, and the
  // start refuses where it must.
  if (opcode == IOCMD_DETECT) return 0;
  if (!instance) return 36;
  return Ex2CheckResult(Dispatch(Ex2(instance), opcode, arguments));
}

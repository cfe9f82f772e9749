// What class drivers of the object data stream service see: the task and
// scan records handed to them with the class opcodes, the opcodes, and the
// exported calls of the class table, the tasks and the scans. Drivers link
// against ktwinods.so, so they share its one class table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dtb/client/commands.h"
#include "sup/core/list_record.h"
#include "sup/core/lock_record.h"
#include "sup/core/sup_types.h"
#include "sup/file/attribute_buffer.h"
#include "sup/net/io_buffer.h"
#include "sup/service/instance.h"

// Class opcodes sent with SvcCallDriver. Scans: [5 class id, 107 scan];
// objects: [107 object(, 107 buffer)]; job phases: [107 task, 5 class id].
enum : uint32_t {
  IOCMD_ODS_SCAN_OPEN = 0x6000000,
  IOCMD_ODS_SCAN_READ = 0x6000001,
  IOCMD_ODS_SCAN_CLOSE = 0x6000002,
  IOCMD_ODS_OBJECT_OPEN = 0x6000003,
  IOCMD_ODS_OBJECT_READ = 0x6000004,
  IOCMD_ODS_OBJECT_WRITE = 0x6000006,
  IOCMD_ODS_OBJECT_CLOSE = 0x6000007,
  IOCMD_ODS_READ_OBJECT = 0x6000008,
  IOCMD_ODS_WRITE_OBJECT = 0x6000009,
  IOCMD_ODS_BACKUP_INITIALIZE = 0x600000A,
  IOCMD_ODS_BACKUP_BEGIN = 0x600000B,
  IOCMD_ODS_BACKUP_END = 0x600000C,
  IOCMD_ODS_SNAP_BEGIN = 0x600000D,
  IOCMD_ODS_SNAP_END = 0x600000E,
  IOCMD_ODS_RESTORE_BEGIN = 0x600000F,
  IOCMD_ODS_RESTORE_END = 0x6000010,
  IOCMD_ODS_VERIFY_BEGIN = 0x6000011,
  IOCMD_ODS_VERIFY_END = 0x6000012,
  IOCMD_ODS_RESTORE_SELECTION = 0x600001B,
};

enum : uint32_t {
  ODS_CLASS_COUNT = 4096,
  ODS_SCAN_HANDLE_TYPE = 0x70001,
  ODS_TASK_HANDLE_TYPE = 0x70004,
  ODS_NODE_CLASS = 1027,          // a scan of a node lists every volume agent
  ODS_VOLUME_AGENT_CLASS = 1281,  // module class of the volume agent's instances
  ODS_TASK_CANCEL = 0x1,          // taskFlags
  ODS_BVR_OPTIONS_PROPERTY = 0x10208,
  ODS_BVR_OPTIONS_SIZE = 31,
  ODS_SCAN_PATH_SIZE = 4096,
  ODS_SCAN_DRIVER_AREA_SIZE = 4112,
};

// Phase bits of classPhases.
enum : uint32_t {
  ODS_PHASE_BIT_BACKUP_INITIALIZED = 1,
  ODS_PHASE_BIT_RESTORE = 2,
  ODS_PHASE_BIT_VERIFY = 4,
  ODS_PHASE_BIT_SNAP = 8,
  ODS_PHASE_BIT_RESTORE_SELECTION = 16,
  ODS_PHASE_BIT_BACKUP_BEGUN = 32,
};

struct _tagODSTSK {
  uint64_t hTask;
  uint64_t hTaskLock;  // none for dummy and private tasks
  _tagSYSSEM* taskLock;
  uint32_t releasing;
  uint32_t taskFlags;
  uint32_t requestFlags;
  uint64_t requestValue1;
  uint64_t hServerView;
  uint64_t hContext;
  uint64_t hViewContext;
  uint64_t hView;
  uint64_t requestValue2;
  _tagGuid jobObjectId;
  uint32_t verifying;
  uint32_t jobClassId;
  _tagDTBOBJECT jobObject;
  uint8_t bvrOptions[ODS_BVR_OPTIONS_SIZE];
  uint32_t busyCount;
  _tagDTBTKT ticket;
  uint32_t closeStatus;
  uint32_t classPhases[ODS_CLASS_COUNT];
  _tagVariant classData[ODS_CLASS_COUNT];
  _tagSYSLIST firstList;
  _tagDTBOBJECT nodeObject;
  _tagGuid nodeObjectId;
  _tagSYSLIST secondList;
  _tagSYSLIST thirdList;
  uint32_t dummy;
};
static_assert(offsetof(_tagODSTSK, hTask) == 0, "task handle first");
static_assert(offsetof(_tagODSTSK, releasing) > offsetof(_tagODSTSK, taskLock), "field order");
static_assert(offsetof(_tagODSTSK, jobObject) > offsetof(_tagODSTSK, jobClassId), "field order");
static_assert(sizeof(_tagODSTSK::jobObject) == 480, "job object record is 480 bytes");
static_assert(sizeof(_tagODSTSK::bvrOptions) == 31, "backup options are 31 bytes");
static_assert(sizeof(_tagODSTSK::ticket) == 24, "ticket is 24 bytes");
static_assert(sizeof(_tagODSTSK::classPhases) == 4096 * 4, "one phase word per class");
static_assert(sizeof(_tagODSTSK::classData) == 4096 * 24, "one variant per class");
static_assert(offsetof(_tagODSTSK, dummy) > offsetof(_tagODSTSK, thirdList), "dummy mark last");

struct _tagODSSCAN {
  _tagDTBOBJECT scanEntry;  // filled by the driver for the next entry
  uint64_t hClassInstance;
  _tagSYSINS* classInstance;  // pinned while the driver has the scan open
  uint64_t hTask;
  _tagODSTSK* task;  // pinned for the life of the scan
  uint32_t entryNumber;
  uint32_t scanOptions;
  uint32_t scanClassId;
  uint32_t driverOpen;
  uint8_t scanPath[ODS_SCAN_PATH_SIZE];  // _tagDTBPATH_HDR and its components
  // The driver's own scan state: room for a pointer and a 4097-byte path;
  // zeroed before every scan open.
  uint8_t scanDriverArea[ODS_SCAN_DRIVER_AREA_SIZE];
};
static_assert(offsetof(_tagODSSCAN, scanEntry) == 0, "the entry opens the record");
static_assert(sizeof(_tagODSSCAN::scanEntry) == 480, "scan entry is 480 bytes");
static_assert(offsetof(_tagODSSCAN, hClassInstance) == 480, "class instance after the entry");
static_assert(offsetof(_tagODSSCAN, scanDriverArea) ==
                  offsetof(_tagODSSCAN, scanPath) + ODS_SCAN_PATH_SIZE,
              "driver area after the path");
static_assert(sizeof(_tagODSSCAN::scanDriverArea) >= sizeof(void*) + 4097,
              "driver area holds a pointer and a path");

enum : uint32_t {
  ODS_OBJECT_HANDLE_TYPE = 0x70002,
  ODS_OBJECT_NAME_SIZE = 512,
  ODS_OBJECT_PATH_SIZE = 4096,
  ODS_OBJECT_DRIVER_WORDS = 5,
  ODS_OBJECT_DRIVER_AREA_SIZE = 4112,
  ODS_OBJECT_STOP_READING = 0x1,  // objectFlags: buffer waits answer 66
  ODS_OBJECT_END_WRITING = 0x2,   // objectFlags: buffer waits answer 3085
};

// The open-object record handed to drivers with the object opcodes. Every
// field after the lock is guarded by it.
struct _tagODSOBJECT {
  uint64_t hObject;
  _tagSYSATTR* attributes;  // the attribute stream
  uint64_t hTask;
  _tagODSTSK* task;  // pinned for the life of the object
  uint64_t hCompression;
  void* compression;
  uint64_t hObjectLock;
  _tagSYSSEM* objectLock;
  uint32_t objectFlags;
  uint32_t threadState;  // 0 no thread, 1 running, 2 asked to end
  uint64_t hRunEvent;
  _tagSYSSEM* runEvent;
  uint32_t serviceState;  // 0 idle, 1 reading, 2 writing, 3 complete, 4 acknowledged
  uint32_t completionStatus;
  uint64_t hFreeEvent;
  _tagSYSSEM* freeEvent;
  _tagSYSLIST freeList;
  uint64_t hUsedEvent;
  _tagSYSSEM* usedEvent;
  _tagSYSLIST usedList;
  uint32_t bufferPosition;
  uint32_t bufferRoom;
  _tagSYSIO* currentBuffer;
  uint32_t classId;
  uint32_t subClassId;
  char name[ODS_OBJECT_NAME_SIZE];
  uint64_t hClassInstance;
  _tagSYSINS* classInstance;  // pinned while open
  uint32_t mode;              // ODS_OBJECT_MODE
  uint32_t options;
  uint32_t compress;   // 1: read buffers are compressed
  uint32_t openState;  // 0 closed, 1 open at the driver, 2 write open pending
  uint32_t readFlag;
  uint32_t writeFlag;
  uint32_t tag20Value;
  uint32_t objectStatus;
  uint32_t tag44Value;
  uint32_t openValue;
  uint32_t driverWords[ODS_OBJECT_DRIVER_WORDS];
  uint8_t path[ODS_OBJECT_PATH_SIZE];               // _tagDTBPATH_HDR and its components
  uint8_t driverArea[ODS_OBJECT_DRIVER_AREA_SIZE];  // never touched by the service
};
static_assert(offsetof(_tagODSOBJECT, hObject) == 0, "object handle first");
static_assert(offsetof(_tagODSOBJECT, objectFlags) > offsetof(_tagODSOBJECT, objectLock),
              "field order");
static_assert(offsetof(_tagODSOBJECT, usedList) > offsetof(_tagODSOBJECT, freeList), "field order");
static_assert(offsetof(_tagODSOBJECT, driverArea) ==
                  offsetof(_tagODSOBJECT, path) + ODS_OBJECT_PATH_SIZE,
              "driver area after the path");

// Class table: ids 0-4095. 3000 out of range or (deregister) another
// instance's entry; 3033 taken.
SVCAPI uint32_t OdsClsRegisterClass(uint64_t* instance, uint32_t classId);
SVCAPI uint32_t OdsClsDeregisterClass(uint64_t* instance, uint32_t classId);
SVCAPI uint64_t OdsClsGetClassDriverResource(uint32_t classId);
SVCAPI uint32_t OdsClsGetClassEx(const char* file, uint32_t line, uint32_t classId,
                                 _tagSYSINS** instance);
SVCAPI uint32_t OdsClsPutClassEx(const char* file, uint32_t line, uint32_t classId,
                                 _tagSYSINS** instance);
// The default handler of opcodes a driver does not handle itself.
SVCAPI uint32_t OdsClsClassIoCommand(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments);

// Tasks.
SVCAPI uint32_t OdsClsCheckTaskCancel(_tagODSTSK* task, uint32_t ignored);
SVCAPI uint32_t OdsClsCheckTaskCancelByResource(uint64_t task, uint32_t ignored);
SVCAPI uint32_t OdsClsGetClassData(_tagODSTSK* task, uint32_t classId, uint64_t* value);
SVCAPI uint32_t OdsClsSetClassData(_tagODSTSK* task, uint32_t classId, uint64_t value);

// Lookups through the task's view.
SVCAPI uint32_t OdsClsGetFirstChildObject(_tagODSTSK* task, uint64_t cursor,
                                          const _tagGuid* parentId, _tagDTBOBJECT* record);
SVCAPI uint32_t OdsClsGetNextChildObject(_tagODSTSK* task, uint64_t cursor, _tagDTBOBJECT* record);
SVCAPI uint32_t OdsClsFindObjectByClassIdEx(_tagODSTSK* task, uint64_t cursor,
                                            const _tagGuid* parentId, uint32_t classId,
                                            uint32_t filter, _tagDTBOBJECT* record);
SVCAPI uint32_t OdsClsFindObjectByClassId(_tagODSTSK* task, uint64_t cursor,
                                          const _tagGuid* parentId, uint32_t classId,
                                          _tagDTBOBJECT* record);
SVCAPI uint32_t OdsClsFindObjectByName(_tagODSTSK* task, uint64_t cursor, const _tagGuid* parentId,
                                       const char* name, _tagDTBOBJECT* record);
SVCAPI uint32_t OdsClsGetObject(_tagODSTSK* task, const _tagGuid* objectId, _tagDTBOBJECT* record);
SVCAPI uint32_t OdsClsGetPath(_tagODSTSK* task, const _tagGuid* objectId, _tagDTBPATH_HDR* path,
                              uint32_t length);
// The entry must be the scanEntry of a scan record.
SVCAPI uint32_t OdsClsUpdateConfigPageEx(_tagDTBOBJECT* entry, uint32_t word, uint32_t pageId,
                                         uint32_t pageLength);
SVCAPI uint32_t OdsClsUpdateConfigPage(_tagDTBOBJECT* entry, uint32_t pageId, uint32_t pageLength);

// File-system exclusions, as support events 0x70007 and 0x70008.
SVCAPI uint32_t OdsClsAddFileSystemExclude(const char* pattern, uint64_t owner);
SVCAPI uint32_t OdsClsRemoveAllFiltersByOwner(uint64_t owner);

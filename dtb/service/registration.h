// Registration passes of a node's driver instances and the registration
// of one instance through its class. REQUIRES: the catalog lock.
//
// Status codes: DtbClsBeginRegistration, DtbClsEndRegistration and
// DtbClsRegisterObject give 0 (a registration's outcome is in the record:
// status, object id, flags); deregistration the pin and release codes,
// 64 for an object id without a record.
#pragma once

#include "dtb/service/registered_objects.h"

enum : uint32_t {
  DTB_CLASS_DRIVER = 269,
  DTB_CLASS_VSS_MANAGER = 1281,
  DTB_CLASS_HOST_LINK = 561,
  DTB_CLASS_DRIVER_CONTAINER = 1032,
  DTB_CLASS_AGENT_CONTAINER = 1814,
  DTB_MESSAGE_DRIVER_CONTAINER = 0x1E0012,
  DTB_STATUS_INSTANCE_STOPPED = 1605,
  DTB_ADD_REGISTRATION = 0x2000000,
  DTB_PROP_DRIVER_STOPPED = 0x20010112,  // bit 0: the object is stopped
};

// The RegisterObject operation's block.
struct _tagDTBREGOP {
  _tagDTBREQUEST* request;
  uint64_t connection;
  uint32_t isNew;
  _tagDTBREGOBJ* record;
  _tagGuid containerId;
  const char* containerName;
  uint32_t containerClass;
  const char* instanceName;
};
// The DeregisterObject, BeginRegistration and EndRegistration block.
struct _tagDTBREGPASSOP {
  _tagDTBREQUEST* request;
  uint64_t connection;
  _tagDTBREGOBJ* record;
};

DTBAPI uint32_t DtbClsBeginRegistration(uint64_t connection, const _tagGuid* nodeGuid);
DTBAPI uint32_t DtbClsEndRegistration(uint64_t connection, const _tagGuid* nodeGuid);
// request holds the fields of the registration; its object id, flags and
// status come back.
DTBAPI uint32_t DtbClsRegisterObject(uint64_t connection, _tagDTBREGOBJ* request,
                                     const char* instanceName);
// Sets *handle to 0.
DTBAPI uint32_t DtbClsDeregisterObject(uint64_t connection, uint64_t* handle);
DTBAPI uint32_t DtbClsDeregisterObjectByObjectId(uint64_t connection, const _tagGuid* objectId);

// Start-up step 8 (nothing to do) and its undo: every record deregistered.
uint32_t PrvRegInitialize();
uint32_t PrvRegDeinitialize();

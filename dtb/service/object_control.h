// Object control: one entry hands a control code and 20 variants to the
// class of the object (a link's target) through its ControlObject slot;
// named wrappers build the variants. Class 257 answers the host (1) and
// target (2) questions, every other code with 3. REQUIRES: the catalog lock.
//
// Status codes: 3 a code the class does not handle; 66 a run while the
// service shuts down; 1002 an unregistered class; those of reading the
// object and of pinning a view.
#pragma once

#include <cstdint>

#include "dtb/client/object_control.h"
#include "dtb/service/classes.h"

enum : uint32_t {
  DTB_CONTROL_ELEMENT_ID = 0x30003,
  DTB_STATUS_SHUTTING_DOWN = 66,
};

// The block of the ControlObject operation.
struct _tagDTBCONTROLOP {
  _tagDTBREQUEST* request;
  uint32_t reserved;
  _tagDTBCLASS* descriptor;
  _tagGuid objectId;  // normalised, or the link's target
  uint32_t code;
  _tagVariant variants[DTB_CONTROL_VARIANTS];
  _tagDTBPRIMARY* primary;
};

// The variants are copied back whatever the status.
DTBAPI uint32_t DtbClsControlObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    uint32_t code, _tagVariant* variants);
// Open: the handle of variant 0 (the opened object's server view).
DTBAPI uint32_t DtbClsOpenObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint64_t* handle);
// Close and save name a server view of the request's connection; its
// object is controlled, a save through a request on that view.
DTBAPI uint32_t DtbClsCloseObject(_tagDTBREQUEST* request, uint64_t handle);
DTBAPI uint32_t DtbClsSaveObject(_tagDTBREQUEST* request, uint64_t handle);
// targetId and extra may be null.
DTBAPI uint32_t DtbClsRunObjectEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                  const _tagGuid* targetId, const _tagVariant* extra);
DTBAPI uint32_t DtbClsRunObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                const _tagGuid* targetId);
DTBAPI uint32_t DtbClsStopObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsPauseObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsContinueObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsPauseObjectSchedule(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsContinueObjectSchedule(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsGetTargetObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                        _tagGuid* targetId);
DTBAPI uint32_t DtbClsGetElementObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                         uint32_t index, _tagGuid* elementId);

// Class 257's ControlObject.
uint32_t PrvDefaultControlObject(void* block);

// Catalog paths of objects, their display texts, mapping a path back to an
// object, path macros and the host on a display path. REQUIRES: the
// catalog lock (PrvFindDatabaseMachine lets go of it while it waits).
//
// Status codes: 1058 a path that would reach 4096 bytes; 64 a component
// or host not found; 1620 this machine's host object did not appear; the
// object reads' and the path parser's codes.
#pragma once

#include "dtb/client/commands.h"
#include "dtb/service/object_id_utilities.h"
#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_DISPLAY_PATH_OPTIONS = 0x1000,
  DTB_STATUS_NO_HOST_OBJECT = 1620,
};

// path has room for 4096 bytes. An invalid id gives an empty path and 0.
// The walk stops after an object of stopClassId, below stopId (may be
// null) or at the root.
DTBAPI uint32_t DtbClsGetPathExEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                  const _tagGuid* stopId, uint32_t stopClassId, uint32_t options,
                                  _tagDTBPATH_HDR* path);
DTBAPI uint32_t DtbClsGetPathEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                uint32_t stopClassId, uint32_t options, _tagDTBPATH_HDR* path);
DTBAPI uint32_t DtbClsGetPath(_tagDTBREQUEST* request, const _tagGuid* objectId,
                              uint32_t stopClassId, _tagDTBPATH_HDR* path);
DTBAPI uint32_t DtbClsGetDisplayPathEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                       uint32_t stopClassId, uint32_t options, uint32_t size,
                                       char* text);
DTBAPI uint32_t DtbClsGetDisplayPath(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                     uint32_t stopClassId, uint32_t size, char* text);
// Finds each component below the one before, from the root or the
// object a leading macro names.
DTBAPI uint32_t DtbClsMapPathToObjectIdEx(_tagDTBREQUEST* request, const _tagDTBPATH_HDR* path,
                                          uint32_t options, _tagGuid* objectId);
DTBAPI uint32_t DtbClsMapPathToObjectId(_tagDTBREQUEST* request, const _tagDTBPATH_HDR* path,
                                        _tagGuid* objectId);
// A leading macro replaced by its object's display path; further names
// that do not fit size are left off (still 0). Text without a macro is
// copied as it is.
DTBAPI uint32_t DtbClsExpandDisplayPath(_tagDTBREQUEST* request, const char* displayPath,
                                        uint32_t size, char* text);
// The first host object (class 1027) on the display path; 64 (traced)
// when there is none.
DTBAPI uint32_t DtbClsDetermineHostObjectIdFromDisplayPath(_tagDTBREQUEST* request,
                                                           const char* displayPath,
                                                           _tagGuid* objectId);

// The object a path macro names (case-insensitive); a name that is no
// macro gives defaultId.
uint32_t PrvResolvePathMacro(_tagDTBREQUEST* request, const char* name, const _tagGuid* defaultId,
                             _tagGuid* objectId);

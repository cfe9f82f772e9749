// The catalog object calls: read, enumerate, find, add, copy, delete,
// move, rename, rewrite and load objects through a client view, each one
// command in the view frame. Outputs are written only on success unless a
// declaration says otherwise.
//
// Status codes: the frame's and the service's unchanged (1004 not an
// object of this catalog, 62 the name exists, 64 no further child, 36
// options out of range); 36 (traced) for a null argument or a reply too
// short for what it should hold.
#pragma once

#include "dtb/client/commands.h"

// Command 3; the record as the reply holds it (short or long form).
SVCAPI uint32_t EntGetObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                             _tagDTBOBJECT* record);
// EntGetHostObjectId, then EntGetObject of the host.
SVCAPI uint32_t EntGetHostObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                                 _tagDTBOBJECT* record);
// Command 4: cursor 0 is the view's own position.
SVCAPI uint32_t EntGetFirstChildObjectEx(uint64_t view, uint64_t cursor, const _tagGuid* parentId,
                                         uint32_t options, _tagDTBOBJECT* record);
SVCAPI uint32_t EntGetFirstChildObject(uint64_t view, const _tagGuid* parentId, uint32_t options,
                                       _tagDTBOBJECT* record);
SVCAPI uint32_t EntGetNextChildObjectEx(uint64_t view, uint64_t cursor, uint32_t options,
                                        _tagDTBOBJECT* record);
SVCAPI uint32_t EntGetNextChildObject(uint64_t view, uint32_t options, _tagDTBOBJECT* record);
// Command 31. Allocate sends *cursor and stores the new handle there.
SVCAPI uint32_t EntAllocateCursor(uint64_t view, uint64_t* cursor);
SVCAPI uint32_t EntReleaseCursor(uint64_t view, uint64_t cursor);
SVCAPI uint32_t EntPushCursor(uint64_t view, uint64_t cursor);
SVCAPI uint32_t EntPopCursor(uint64_t view, uint64_t cursor);
// Command 5: the id of the named child.
SVCAPI uint32_t EntFindObject(uint64_t view, const _tagGuid* parentId, const char* name,
                              uint32_t options, _tagGuid* objectId);
// Command 6. *objectId (when given) is written whatever the status: with
// 62 the existing object's id; the invalid id when the reply holds none.
SVCAPI uint32_t EntAddObject(uint64_t view, const _tagGuid* parentId, uint32_t options,
                             const _tagDTBOBJECT* record, _tagGuid* objectId);
// Adds the objects of a catalog path below the network object, from its
// third component on, walking through those that exist; the last gets
// *size (0 when null). *objectId (when given): the last object added or
// found, the invalid id when there was none. 0 for two components or
// fewer.
SVCAPI uint32_t EntAddDtbPath(uint64_t view, const _tagDTBPATH_HDR* path, const uint64_t* size,
                              _tagGuid* objectId);
// Command 7: *objectId (when given) is the copy's id.
SVCAPI uint32_t EntCopyObject(uint64_t view, const _tagGuid* parentId, const _tagGuid* objectId,
                              uint32_t options, _tagGuid* copyId);
// Command 8; the Ex form stops at the first failure and returns it.
SVCAPI uint32_t EntDeleteObject(uint64_t view, const _tagGuid* objectId, uint32_t options);
SVCAPI uint32_t EntDeleteObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds,
                                  uint32_t options);
// Command 9.
SVCAPI uint32_t EntMoveObject(uint64_t view, const _tagGuid* parentId, const _tagGuid* objectId,
                              uint32_t options);
// Command 10.
SVCAPI uint32_t EntRenameObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                                const char* name);
// Command 11.
SVCAPI uint32_t EntUpdateObject(uint64_t view, const _tagGuid* objectId, uint32_t options,
                                const _tagDTBOBJECT* record);
// Command 61.
SVCAPI uint32_t EntLoadObject(uint64_t view, const _tagGuid* objectId, uint32_t options);

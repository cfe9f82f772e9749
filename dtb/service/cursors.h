// Catalog cursors: a position in the name index (child iteration) and one
// in the property index, owned by a connection. Positions nest: a push
// saves the name-index position with the iteration's fields, a pop puts
// both back. REQUIRES: the catalog lock.
//
// Status codes besides the handle table's and the index layer's: 64 a pop
// with no saved position (nothing changes).
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t { DTB_CURSOR_HANDLE_TYPE = 0x90003 };

// Called after a push (0) and after a pop (1) with the monitor context.
typedef void (*DTB_CURSOR_MONITOR)(uint32_t restored, uint64_t* context);

struct _tagDTBCURSOR {
  uint64_t connection;  // the owner; 0: the service's own
  uint32_t options;
  _tagGuid parentId;
  uint64_t nameCursor;
  uint64_t propertyCursor;
  uint32_t parentRecord;
  uint32_t state;
  DTB_CURSOR_MONITOR monitor;
  uint64_t monitorContext[3];
  uint32_t nextOverlayId;
  _tagGuid reportedParentId;
  // Saved positions, so that pushes and pops stay paired; and whether the
  // name-index cursor has a position the index layer can save.
  uint32_t savedLevels;
  uint32_t positioned;
  // Whether the property-index cursor has a position to save (the property
  // walk's pairing).
  uint32_t propertyPositioned;
};

DTBAPI uint32_t DtbClsAllocateCursor(uint64_t connection, uint64_t* cursor);
// Waits, as a view's release does, until no call holds the cursor.
DTBAPI uint32_t DtbClsReleaseCursor(uint64_t cursor);
// Cursor 0 is the request's view cursor.
DTBAPI uint32_t DtbClsPushPosition(_tagDTBREQUEST* request, uint64_t cursor);
DTBAPI uint32_t DtbClsPopPosition(_tagDTBREQUEST* request, uint64_t cursor);
DTBAPI uint32_t DtbClsSetMonitoredCursorCallback(uint64_t cursor, DTB_CURSOR_MONITOR callback,
                                                 const uint64_t* context);

// The cursor handle a call means: the given one, or the view's for 0 (36
// when the request has no view). A given cursor serves only its owner and
// in-process callers: another connection gets 4, as for a view.
uint32_t PrvResolveCursor(_tagDTBREQUEST* request, uint64_t cursor, uint64_t* handle);
// 0 when the connection may use the cursor, 4 when not, or the pin's code.
uint32_t PrvCheckCursorOwner(uint64_t connection, uint64_t cursor);

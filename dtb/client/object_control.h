// Object control (command 12): run, stop, pause and continue objects and
// their schedules, open an object in a view of its own and save or close
// it, and ask for an object's host and link target. Every named control
// sends a zeroed array of 20 variants with its arguments.
//
// Status codes: the frame's and the service's unchanged (3 for a negative
// control code); 36 for a save or close of a view that is not an
// opened-object view, a null argument, or a reply without variant 0 where
// a result is read.
#pragma once

#include "dtb/client/commands.h"

enum : uint32_t {
  DTB_CONTROL_VARIANTS = 20,
  DTB_CONTROL_RUN = 0x40000,
  DTB_CONTROL_STOP = 0x40001,
  DTB_CONTROL_PAUSE = 0x40002,
  DTB_CONTROL_CONTINUE = 0x40003,
  DTB_CONTROL_OPEN = 0x40004,
  DTB_CONTROL_CLOSE = 0x40005,
  DTB_CONTROL_SAVE = 0x40006,
  DTB_CONTROL_PAUSE_SCHEDULE = 0x40007,
  DTB_CONTROL_CONTINUE_SCHEDULE = 0x40008,
  DTB_CONTROL_RUN_SCHEDULE = 0x40009,
  DTB_CONTROL_HOST_ID = 1,
  DTB_CONTROL_TARGET_ID = 2,
};

// Variant types of the control arguments.
enum : uint32_t { DTB_VARIANT_U32 = 13, DTB_VARIANT_HANDLE = 14 };

// Command 12 through the view. The variants the reply holds are copied
// back into the array whatever the status; the rest stay as they were.
SVCAPI uint32_t EntControlObject(uint64_t view, const _tagGuid* objectId, uint32_t code,
                                 _tagVariant* variants);

// Reads the object first; its failure is returned and no control is sent.
SVCAPI uint32_t EntRunObject(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntStopObject(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntStopObjectWithCcode(uint64_t view, const _tagGuid* objectId, uint32_t ccode);
SVCAPI uint32_t EntPauseObject(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntContinueObject(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntRunObjectSchedule(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntPauseObjectSchedule(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntContinueObjectSchedule(uint64_t view, const _tagGuid* objectId);

// The single form for each id in order; the first failure is returned.
SVCAPI uint32_t EntRunObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntStopObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntPauseObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntContinueObjectEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntRunObjectScheduleEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntPauseObjectScheduleEx(uint64_t view, uint32_t count, const _tagGuid* objectIds);
SVCAPI uint32_t EntContinueObjectScheduleEx(uint64_t view, uint32_t count,
                                            const _tagGuid* objectIds);

// On success the 16 bytes of the result's variant 0.
SVCAPI uint32_t EntGetHostObjectId(uint64_t view, const _tagGuid* objectId, _tagGuid* hostId);
SVCAPI uint32_t EntGetTargetObjectId(uint64_t view, const _tagGuid* objectId, _tagGuid* targetId);
SVCAPI uint32_t EntGetLinkObjectId(uint64_t view, const _tagGuid* objectId, _tagGuid* linkId);

// Opens the object and gives a client view on its server view (nothing is
// left behind on failure).
SVCAPI uint32_t EntOpenObject(uint64_t view, const _tagGuid* objectId, uint64_t* openedView);
// Saves the object opened in the view, through that view.
SVCAPI uint32_t EntSaveObject(uint64_t openedView);
// Closes the opened object through the first view and frees the opened
// view whatever the outcome (also a plain view, with 36).
SVCAPI uint32_t EntCloseObject(uint64_t view, uint64_t openedView);

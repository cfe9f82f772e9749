// The steps of the start-up tables: Basic Services (a chain of sub-steps
// with one undo bit each) and the system steps, which get the open system
// profile.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/thread/events.h"

// Runs the sub-steps in order; when one fails, undoes the completed ones
// (in reverse order) and returns its code.
SVCAPI uint32_t PrvInitBasicServices();
// Runs the undo of every sub-step whose bit is set in mask, last sub-step
// first. Returns 0.
SVCAPI uint32_t PrvUndoBasicServices(uint32_t mask);
// PrvUndoBasicServices with every bit set.
SVCAPI uint32_t PrvDeinitBasicServices();

// Test seam: called with the sub-step's number (1-22) and undo bit before
// each init (undo 0) and each undo (undo 1). A non-zero result of an init
// call fails that sub-step with the result, without running it. Null
// removes the hook.
typedef uint32_t (*PRV_BASIC_STEP_HOOK)(uint32_t step, uint32_t bit, uint32_t undo);
SVCAPI void PrvSetBasicServicesHook(PRV_BASIC_STEP_HOOK hook);

// System steps.
SVCAPI uint32_t PrvInitSystemManager(uint64_t profile);
SVCAPI uint32_t PrvDeinitSystemManager();
SVCAPI uint32_t PrvInitConnectionManager(uint64_t profile);
SVCAPI uint32_t PrvDeinitConnectionManager();
SVCAPI uint32_t PrvInitRecordManager(uint64_t profile);
SVCAPI uint32_t PrvDeinitRecordManager();
SVCAPI uint32_t PrvInitDriverManager(uint64_t profile);
SVCAPI uint32_t PrvDeinitDriverManager();
SVCAPI uint32_t PrvInitRegistration(uint64_t profile);
SVCAPI uint32_t PrvDeinitRegistration();

// Keeps the Driver Manager's list of instances from the instance added
// (0x10009) and removed (0x1000A) events: variant 1 the instance handle,
// variant 3 its object id.
SVCAPI void PrvInstanceTrackingEvent(uint32_t eventId, _tagVariant* data, _tagVariant* context);

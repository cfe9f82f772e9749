// The hidden event window: a thread "Thr: Window Event Process" owns a
// window of the platform's window stand-in (platform/notifications.h) and
// turns the notifications sent to it into support events of group 4:
//   0x40001 device interface arrived or removed, device nodes changed
//   0x40002 volume arrived or removed
//   0x40003 system suspends
//   0x40004 suspend requested; data: one variant 104 pointing at an allow
//           flag (1); a handler sets it to 0 to refuse the suspend
//   0x40005 system resumed
//   0x40006 end of session (also when the window is destroyed)
//   0x40007 the machine's address list changed
// The window handle, the registered message id, the stop request and the
// watch socket live in _tagSYSGLB (event window state). Started and
// stopped by OsdInitializeEvents / OsdDeinitializeEvents (sup/osd/osd_console.h).
#pragma once

#include "sup/core/sup_types.h"

// Support events of the event window.
enum : uint32_t {
  SVC_EVENT_DEVICE_CHANGE = 0x40001,
  SVC_EVENT_VOLUME_CHANGE = 0x40002,
  SVC_EVENT_SUSPEND = 0x40003,
  SVC_EVENT_QUERY_SUSPEND = 0x40004,
  SVC_EVENT_RESUME = 0x40005,
  SVC_EVENT_END_SESSION = 0x40006,
  SVC_EVENT_ADDRESS_CHANGE = 0x40007,
};

// Registers the message "BKP_NET_CHANGE" and the window class, then starts
// the window thread. 0 always: a class that cannot be registered is
// traced at OSEVNT and leaves the process without a window. Returns once
// the thread runs; the window may not exist yet (it is made on the
// thread, and a failure there is traced and clears the handle).
SVCAPI uint32_t OsdStartEventWindow();
// Sets the stop request, posts the quit message and waits (polling) until
// the window thread has destroyed the window and cleared the handle.
// Nothing to do without a window. 0.
SVCAPI uint32_t OsdStopEventWindow();

// The window procedure: traces each message at WINMSG and raises the
// events above. Called on the window thread.
SVCAPI uint64_t OsdEventWindowProc(HANDLE window, uint32_t message, uint64_t wParam,
                                   uint64_t lParam);
// Power notification (wParam the event type). For a suspend request the
// answer: 1 allow, 0x424D5144 refuse; 0 otherwise.
SVCAPI uint64_t OsdHandlePowerBroadcast(uint64_t wParam);
// Device notification (wParam the event type, lParam the broadcast header
// or 0).
SVCAPI void OsdHandleDeviceChange(uint64_t wParam, uint64_t lParam);

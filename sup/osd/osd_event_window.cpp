/*
 * Runs a window on a thread of its own and turns its messages into events. OsdStartEventWindow
 * registers the class, starts the thread and waits until g_state leaves WINDOW_STARTING; the
 * thread then pumps messages to OsdEventWindowProc. OsdStopEventWindow sets the stop flag, posts
 * WM_QUIT and waits until the thread has cleaned up, and only then unregisters the class. The
 * window handle and the stop flag are shared through the global record and accessed atomically.
 */
#include "sup/osd/osd_event_window.h"

#include <atomic>

#include "platform/host_error.h"
#include "platform/notifications.h"
#include "sup/config/macro_context.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  MSG_WINDOW_CLASS = 0x280034,
  MSG_WINDOW_TITLE = 0x280035,
  kWindowStack = 0x8000,
  kNameSize = 64,
  kNotificationCount = 9,
};

// The device interface classes the window is told about, in this order:
// disk, CD-ROM, partition, tape, write-once disk, medium changer, floppy,
// CD changer, storage port.
const GUID kDeviceClasses[kNotificationCount] = {
    {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f5630a, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f5630b, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f5630c, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f56310, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f56311, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x53f56312, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
    {0x2accfe60, 0xc130, 0x11d2, {0xb0, 0x82, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}},
};

// The notification list: one registration per class, owned by the window
// thread.
HANDLE g_notifications[kNotificationCount];

// Filled before the thread starts and left alone while the class is registered, since creating the
// window and unregistering the class need the same name.
char g_className[kNameSize];

// The window thread's progress, so that a start returns only once the
// window exists (or could not be made) and a stop never misses it.
enum : int { WINDOW_NONE, WINDOW_STARTING, WINDOW_RUNNING };
std::atomic<int> g_state{WINDOW_NONE};

_tagSYSGLB* Glb() { return SvcGetGlobalDataEx(); }

// The acquire here pairs with the release in StoreWindow, so a thread that sees the handle also
// sees what was written before it was stored.
HANDLE LoadWindow() { return __atomic_load_n(&Glb()->eventWindow, __ATOMIC_ACQUIRE); }
void StoreWindow(HANDLE window) { __atomic_store_n(&Glb()->eventWindow, window, __ATOMIC_RELEASE); }

// The buffer must hold kNameSize bytes, as both the copy and the expansion in place use that
// limit.
void ExpandedMessage(uint32_t id, char* out) {
  Utf8ncpy(out, SvcGetMessagePtr(id), kNameSize);
  SvcExpandString(kNameSize, out);
}

void OpenAddressWatchSocket(HANDLE window) {
  uint64_t watch = platform::OpenAddressWatch();
  if (!watch) {
    Msg(OSEVNT, "Sup: Failed to register for socket events %lu", platform::GetLastError());
    // Zero stands for no watch; the closing function and the window procedure test for it.
    Glb()->eventWindowSocket = 0;
    return;
  }
  Glb()->eventWindowSocket = watch;
  // The window and message are named before the watch is armed, so that a change reported at once
  // has somewhere to go.
  platform::SelectAddressChange(watch, window, Glb()->eventWindowMessage);
  platform::ArmAddressWatch(watch);  // a failure only costs the notification
}

void CloseAddressWatchSocket() {
  if (Glb()->eventWindowSocket) platform::CloseAddressWatch(Glb()->eventWindowSocket);
  Glb()->eventWindowSocket = 0;
}

void RegisterDeviceNotifications(HANDLE window) {
  for (uint32_t i = 0; i < kNotificationCount; ++i)
    g_notifications[i] = platform::RegisterDeviceNotification(window, kDeviceClasses[i]);
}

void UnregisterDeviceNotifications() {
  for (HANDLE& notification : g_notifications) {
    // A null entry holds no registration and is skipped.
    if (notification) platform::UnregisterDeviceNotification(notification);
    notification = nullptr;
  }
}

uint32_t EventWindowThread(uint32_t, _tagVariant*) {
  char title[kNameSize];
  ExpandedMessage(MSG_WINDOW_TITLE, title);
  HANDLE window = platform::CreateWindow(g_className, title);
  if (!window) {
    Msg(OSEVNT, "Unable to create event window WinErr: %lu", platform::GetLastError());
    StoreWindow(nullptr);
    // Going back to WINDOW_NONE ends the wait in OsdStartEventWindow, which then unregisters the
    // class.
    g_state = WINDOW_NONE;
    return 0;
  }
  StoreWindow(window);
  OpenAddressWatchSocket(window);
  RegisterDeviceNotifications(window);
  // Set only after the watches were tried, so a start that returns has them behind it.
  g_state = WINDOW_RUNNING;

  platform::WindowMessage message;
  // GetMessage gives 0 for WM_QUIT and a negative value for an error; either ends the loop.
  while (platform::GetMessage(window, &message) > 0) {
    // Tested before the dispatch, so messages still queued when a stop is asked for are dropped.
    if (__atomic_load_n(&Glb()->eventWindowStop, __ATOMIC_ACQUIRE)) break;
    platform::DispatchMessage(message);
  }

  // The registrations and the watch refer to the window, so they go before it. The handle and the
  // state are cleared last because OsdStopEventWindow waits for both before it removes the class.
  UnregisterDeviceNotifications();
  CloseAddressWatchSocket();
  platform::DestroyWindow(window);
  StoreWindow(nullptr);
  g_state = WINDOW_NONE;
  return 0;
}

void Raise(uint32_t eventId) { SvcRaiseEvent(eventId, nullptr); }

}  // namespace

uint64_t OsdHandlePowerBroadcast(uint64_t wParam) {
  Msg(OSEVNT, "Power change type: %8.8lx", static_cast<uint32_t>(wParam));
  switch (wParam) {
    case platform::PBT_APMQUERYSUSPEND: {
      uint32_t allow = 1;
      _tagVariant data = {};
      data.type = VARIANT_PTR_ULONG;
      // Handlers get a pointer to the local variable and can veto by writing 0, which turns the
      // answer into BROADCAST_QUERY_DENY. The event must be raised synchronously, because the
      // variable is read right afterwards and ends with this block.
      data.value.ptr = &allow;
      SvcRaiseEvent(SVC_EVENT_QUERY_SUSPEND, &data);
      return allow ? uint64_t{TRUE} : uint64_t{platform::BROADCAST_QUERY_DENY};
    }
    case platform::PBT_APMSUSPEND:
      Raise(SVC_EVENT_SUSPEND);
      break;
    case platform::PBT_APMRESUMECRITICAL:
    case platform::PBT_APMRESUMESUSPEND:
      Raise(SVC_EVENT_RESUME);
      break;
  }
  return 0;
}

void OsdHandleDeviceChange(uint64_t wParam, uint64_t lParam) {
  Msg(OSEVNT, "Device change type: %8.8lx", static_cast<uint32_t>(wParam));
  // Handled before lParam is looked at, since this change needs no device header.
  if (wParam == platform::DBT_DEVNODES_CHANGED) {
    Raise(SVC_EVENT_DEVICE_CHANGE);
    return;
  }
  // For an arrival or a completed removal lParam points to a header, whose type selects the event;
  // a null pointer or another type raises nothing.
  if (wParam != platform::DBT_DEVICEARRIVAL && wParam != platform::DBT_DEVICEREMOVECOMPLETE) return;
  const auto* header = reinterpret_cast<const platform::DeviceBroadcastHeader*>(lParam);
  if (!header) return;
  if (header->deviceType == platform::DBT_DEVTYP_VOLUME)
    Raise(SVC_EVENT_VOLUME_CHANGE);
  else if (header->deviceType == platform::DBT_DEVTYP_DEVICEINTERFACE)
    Raise(SVC_EVENT_DEVICE_CHANGE);
}

uint64_t OsdEventWindowProc(HANDLE window, uint32_t message, uint64_t wParam, uint64_t lParam) {
  Msg(WINMSG, "MessageId: %8.8lx  wParam: %8.8lx  lParam: %8.8lx", message,
      static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
  uint64_t result = 0;
  const uint32_t addressMessage = Glb()->eventWindowMessage;
  // The number is registered at run time and so cannot be a case label. Zero means that there is
  // none and must not match a real message 0.
  if (addressMessage != 0 && message == addressMessage) {
    // Armed again before the handlers run, so that a change during their work can be reported too.
    if (Glb()->eventWindowSocket) platform::ArmAddressWatch(Glb()->eventWindowSocket);
    Raise(SVC_EVENT_ADDRESS_CHANGE);
  } else {
    switch (message) {
      case platform::WM_DESTROY:
      case platform::WM_ENDSESSION:
        Raise(SVC_EVENT_END_SESSION);
        result = platform::DefWindowProc(window, message, wParam, lParam);
        break;
      case platform::WM_QUERYENDSESSION:
        // This only agrees to the end of the session; the event follows with WM_ENDSESSION.
        result = TRUE;
        break;
      case platform::WM_POWERBROADCAST: {
        // Only a suspend request is answered by the handler.
        uint64_t answer = OsdHandlePowerBroadcast(wParam);
        result = wParam == platform::PBT_APMQUERYSUSPEND
                     ? answer
                     : platform::DefWindowProc(window, message, wParam, lParam);
        break;
      }
      case platform::WM_DEVICECHANGE:
        OsdHandleDeviceChange(wParam, lParam);
        result = platform::DefWindowProc(window, message, wParam, lParam);
        break;
      default:
        result = platform::DefWindowProc(window, message, wParam, lParam);
        break;
    }
  }
  Msg(WINMSG, "MessageId: %8.8lx  lResult:%8.8lx", message, static_cast<uint32_t>(result));
  return result;
}

uint32_t OsdStartEventWindow() {
  _tagSYSGLB* g = Glb();
  // A start while the window exists or is being made does nothing.
  if (g_state != WINDOW_NONE || LoadWindow()) return SVC_OK;
  g->eventWindowMessage = platform::RegisterWindowMessage("BKP_NET_CHANGE");
  // A stop leaves this flag at 1; without the reset a restarted thread would quit at its first
  // message.
  __atomic_store_n(&g->eventWindowStop, 0u, __ATOMIC_RELEASE);
  ExpandedMessage(MSG_WINDOW_CLASS, g_className);
  if (!platform::RegisterWindowClass(g_className, OsdEventWindowProc)) {
    Msg(OSEVNT, "Unable to register event window class WinErr: %lu", platform::GetLastError());
    return SVC_OK;
  }
  // Set before the thread exists. Set afterwards, it could overwrite the thread's WINDOW_RUNNING
  // or WINDOW_NONE, and the wait below would never end.
  g_state = WINDOW_STARTING;
  if (SvcAllocateThread(EventWindowThread, "Thr: Window Event Process", kWindowStack, 0, nullptr) !=
      SVC_OK) {
    g_state = WINDOW_NONE;
    platform::UnregisterWindowClass(g_className);
    return SVC_OK;
  }
  while (g_state == WINDOW_STARTING) SvcPollingDispatch();
  // WINDOW_NONE here means that the thread has already ended, so the class has no user left.
  if (g_state == WINDOW_NONE) platform::UnregisterWindowClass(g_className);
  return SVC_OK;
}

// Must not be called on the window thread: the wait below ends only when that thread leaves its
// message loop and cleans up.
uint32_t OsdStopEventWindow() {
  _tagSYSGLB* g = Glb();
  HANDLE window = LoadWindow();
  if (!window) return SVC_OK;
  // The flag is set before the post, so whichever message wakes the loop finds it; the post is
  // needed to wake a thread that is blocked in GetMessage.
  __atomic_store_n(&g->eventWindowStop, 1u, __ATOMIC_RELEASE);
  platform::PostMessage(window, platform::WM_QUIT, 0, 0);
  while (LoadWindow() || g_state != WINDOW_NONE) SvcPollingDispatch();
  platform::UnregisterWindowClass(g_className);
  return SVC_OK;
}

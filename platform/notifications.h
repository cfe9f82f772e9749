// Hidden windows of the machine and the notifications Windows sends them.
// A window belongs to the thread that made it; that thread takes its
// messages with GetMessage and hands them to the window procedure with
// DispatchMessage. A message sent from another thread (SendMessageTimeout,
// the broadcasts) runs on the owner thread while it waits in GetMessage,
// and the sender waits for the procedure's answer.
//
// The machine's notification sources: power and session messages and
// volume changes reach every window (BroadcastMessage), device interface
// changes the windows registered for that class (NotifyDeviceInterface),
// and a change of the host's address list (or SignalAddressChange) the
// armed address watches. Tests inject notifications through them.
//
// Results follow the Win32 calls: false / null / 0 with the thread's last
// error. Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Window messages.
enum : uint32_t {
  WM_DESTROY = 0x0002,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUIT = 0x0012,
  WM_ENDSESSION = 0x0016,
  WM_POWERBROADCAST = 0x0218,
  WM_DEVICECHANGE = 0x0219,
};

// Power events (wParam of WM_POWERBROADCAST) and the refusal of a suspend.
enum : uint32_t {
  PBT_APMQUERYSUSPEND = 0,
  PBT_APMSUSPEND = 4,
  PBT_APMRESUMECRITICAL = 6,
  PBT_APMRESUMESUSPEND = 7,
  BROADCAST_QUERY_DENY = 0x424D5144,
};

// Device events (wParam of WM_DEVICECHANGE) and broadcast device types.
enum : uint32_t {
  DBT_DEVNODES_CHANGED = 0x0007,
  DBT_DEVICEARRIVAL = 0x8000,
  DBT_DEVICEREMOVECOMPLETE = 0x8004,
  DBT_DEVTYP_VOLUME = 2,
  DBT_DEVTYP_DEVICEINTERFACE = 5,
};

// The network event of an address watch (lParam of its message).
enum : uint32_t { FD_ADDRESS_LIST_CHANGE = 0x200 };

// Errors of the window calls.
enum : uint32_t {
  ERROR_INVALID_WINDOW_HANDLE = 1400,
  ERROR_CANNOT_FIND_WND_CLASS = 1407,
  ERROR_CLASS_ALREADY_EXISTS = 1410,
};

// What lParam of WM_DEVICECHANGE points at (or 0).
struct DeviceBroadcastHeader {
  uint32_t size;
  uint32_t deviceType;
  uint32_t reserved;
};
struct DeviceBroadcastVolume {
  DeviceBroadcastHeader header;
  uint32_t unitMask;  // bit 0 drive A:, bit 1 B: ...
  uint16_t flags;
};
struct DeviceBroadcastInterface {
  DeviceBroadcastHeader header;
  GUID classGuid;
  char16_t name[1];
};

typedef uint64_t (*WindowProcedure)(HANDLE window, uint32_t message, uint64_t wParam,
                                    uint64_t lParam);

struct WindowMessage {
  HANDLE window;
  uint32_t message;
  uint64_t wParam;
  uint64_t lParam;
};

// The id (0xC000-0xFFFF) of a named message; the same name (any case)
// always gives the same id. 0 when the names are used up.
uint32_t RegisterWindowMessage(const std::string& name);
// False with ERROR_CLASS_ALREADY_EXISTS, or ERROR_INVALID_PARAMETER for an
// empty name or no procedure.
bool RegisterWindowClass(const std::string& className, WindowProcedure procedure);
bool UnregisterWindowClass(const std::string& className);

// A window of the class, owned by the calling thread. Null with
// ERROR_CANNOT_FIND_WND_CLASS.
HANDLE CreateWindow(const std::string& className, const std::string& title);
// Gives WM_DESTROY to the procedure on the calling thread, then removes the
// window; its queued messages are dropped and waiting senders get false.
bool DestroyWindow(HANDLE window);

// Waits for the window's next posted message, running sent messages
// meanwhile. 1 a message, 0 WM_QUIT, -1 the window does not exist.
int GetMessage(HANDLE window, WindowMessage* message);
// The window procedure's answer to the message (0 when the window has
// gone).
uint64_t DispatchMessage(const WindowMessage& message);
bool PostMessage(HANDLE window, uint32_t message, uint64_t wParam, uint64_t lParam);
// The procedure's answer: on the calling thread when it owns the window,
// else on the owner's, waiting at most timeoutMs (INFINITE: no limit) for
// it to be taken up; once the procedure runs, the call waits for its
// answer. False with ERROR_TIMEOUT, or ERROR_INVALID_WINDOW_HANDLE when the
// window does not exist or is destroyed before it answers.
bool SendMessageTimeout(HANDLE window, uint32_t message, uint64_t wParam, uint64_t lParam,
                        uint32_t timeoutMs, uint64_t* result);
// What Windows does with a message nobody handles: answers 0.
uint64_t DefWindowProc(HANDLE window, uint32_t message, uint64_t wParam, uint64_t lParam);

// Device interface notifications of one class for a window.
HANDLE RegisterDeviceNotification(HANDLE window, const GUID& interfaceClass);
bool UnregisterDeviceNotification(HANDLE notification);
// Registrations of the window still in place.
uint32_t DeviceNotificationCount(HANDLE window);

// A watch of the host's address list (a routing socket). Id > 0, or 0 with
// the last error.
uint64_t OpenAddressWatch();
// Posts message (wParam the watch id, lParam FD_ADDRESS_LIST_CHANGE) to the
// window at the first change after each ArmAddressWatch.
bool SelectAddressChange(uint64_t watch, HANDLE window, uint32_t message);
bool ArmAddressWatch(uint64_t watch);
void CloseAddressWatch(uint64_t watch);

// Sends the message to every window, one after another; the answers in
// window order (a window that does not answer within timeoutMs is left
// out).
std::vector<uint64_t> BroadcastMessage(uint32_t message, uint64_t wParam, uint64_t lParam,
                                       uint32_t timeoutMs);
// Sends WM_DEVICECHANGE (event, a device interface record of the class) to
// every window registered for the class. The number of windows reached.
uint32_t NotifyDeviceInterface(const GUID& interfaceClass, uint32_t event, uint32_t timeoutMs);
// As if the host's address list had changed.
void SignalAddressChange();

}  // namespace platform

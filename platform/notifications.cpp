/*
 * Gives threads hidden windows with message queues, and turns device events and host address
 * changes into messages for them. GetMessage is the centre: it runs sent messages through the
 * window's procedure, hands posted ones back for DispatchMessage, and otherwise sleeps in poll on
 * the window's eventfd and its armed address watches. All shared tables and queues are guarded by
 * g_lock, which is released before a window procedure runs, so a procedure may call back into
 * these functions. An address watch is opened, pointed at a window and then armed, and it must be
 * armed again after each message.
 */
#include "platform/notifications.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host_error.h"

namespace platform {
namespace {

// One sent message, shared by the waiting sender and the receiving thread so that it lives until
// both let go. The answer fields change only under g_lock; failed means the window went away
// before the message was taken.
struct Sent {
  uint32_t message;
  uint64_t wParam;
  uint64_t lParam;
  uint64_t result = 0;
  bool done = false;
  bool failed = false;
};

// Held by shared_ptr, so a thread that has looked a window up can still use its procedure after
// DestroyWindow removes it from the table.
struct Window {
  WindowProcedure procedure;
  std::thread::id owner;
  std::deque<WindowMessage> posted;
  std::deque<std::shared_ptr<Sent>> sent;
  int wake = -1;  // eventfd: something was queued
};

struct Watch {
  int routeFd = -1;   // the host's address changes; -1 when unavailable
  int injectFd = -1;  // SignalAddressChange
  HANDLE window = nullptr;
  uint32_t message = 0;
  bool armed = false;
};

struct Notification {
  HANDLE window;
  GUID interfaceClass;
};

std::mutex g_lock;
// Shared by all senders: each wakeup must reach everyone, and each sender checks the done flag of
// its own message.
std::condition_variable g_answered;
std::map<std::string, WindowProcedure> g_classes;  // names folded to lower case
std::map<std::string, uint32_t> g_messages;
std::map<HANDLE, std::shared_ptr<Window>> g_windows;
std::map<HANDLE, Notification> g_notifications;
std::map<uint64_t, Watch> g_watches;
uintptr_t g_nextHandle = 0x10000;
uint64_t g_nextWatch = 1;

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// Handles are numbers, never addresses, so a stale one finds nothing.
HANDLE NewHandle() {
  // The caller holds g_lock. The first handle is 0x10000 + 4 = 0x10004; windows and device
  // notifications draw on the same counter, so a handle of one kind is not found among the other.
  g_nextHandle += 4;
  return reinterpret_cast<HANDLE>(g_nextHandle);
}

std::shared_ptr<Window> Find(HANDLE window) {
  auto it = g_windows.find(window);
  return it == g_windows.end() ? nullptr : it->second;
}

// Several wakes may merge into one in the eventfd counter. That loses nothing, because GetMessage
// looks at both queues again after every poll.
void Wake(const Window& w) { eventfd_write(w.wake, 1); }

// Reads and discards until nothing is left. The descriptor must be non-blocking, or the last read
// would wait for new data instead of ending the loop.
void Drain(int fd) {
  char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

int OpenRouteSocket() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address = {};
  address.nl_family = AF_NETLINK;
  // Binding with these groups subscribes the socket to kernel notices of IPv4 and IPv6 addresses
  // being added or removed.
  address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

}  // namespace

uint32_t RegisterWindowMessage(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  const std::string key = Folded(name);
  auto it = g_messages.find(key);
  if (it != g_messages.end()) return it->second;
  // Entries are never erased, so the table size gives a fresh number: the first name gets 0xC000,
  // the second 0xC001. After 0xFFFF new names fail with 0, while known names still return their
  // id.
  uint32_t id = 0xC000 + static_cast<uint32_t>(g_messages.size());
  if (id > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  g_messages[key] = id;
  return id;
}

bool RegisterWindowClass(const std::string& className, WindowProcedure procedure) {
  if (className.empty() || !procedure) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_classes.emplace(Folded(className), procedure).second)
    return Fail(ERROR_CLASS_ALREADY_EXISTS);
  return true;
}

bool UnregisterWindowClass(const std::string& className) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_classes.erase(Folded(className)) == 0) return Fail(ERROR_CANNOT_FIND_WND_CLASS);
  return true;
}

HANDLE CreateWindow(const std::string& className, const std::string& title) {
  (void)title;  // a hidden window shows no title
  std::lock_guard<std::mutex> guard(g_lock);
  auto cls = g_classes.find(Folded(className));
  if (cls == g_classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  // The procedure is copied, so unregistering the class later leaves existing windows working. The
  // creating thread becomes the owner, which decides how SendMessageTimeout delivers.
  window->procedure = cls->second;
  window->owner = std::this_thread::get_id();
  window->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (window->wake < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  HANDLE handle = NewHandle();
  g_windows[handle] = window;
  return handle;
}

bool DestroyWindow(HANDLE window) {
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    w = Find(window);
  }
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Runs on the calling thread while the handle is still valid, so the procedure can use the
  // window. g_lock must be free here, since it is not recursive.
  w->procedure(window, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_windows.erase(window) == 0) return true;  // destroyed meanwhile
  // Releases senders whose messages were still queued; their calls fail with
  // ERROR_INVALID_WINDOW_HANDLE. A message already taken by GetMessage is answered there instead.
  for (auto& sent : w->sent) sent->done = sent->failed = true;
  w->sent.clear();
  w->posted.clear();
  close(w->wake);
  w->wake = -1;
  // The watches stay open without a target, and SelectAddressChange can point them at another
  // window.
  for (auto& entry : g_watches)
    if (entry.second.window == window) entry.second.window = nullptr;
  g_answered.notify_all();
  return true;
}

// Returns 1 for a message, 0 for WM_QUIT (also stored in *message) and -1 on error. The window is
// looked up anew on each pass, because a procedure or another thread may have destroyed it.
int GetMessage(HANDLE window, WindowMessage* message) {
  for (;;) {
    std::unique_lock<std::mutex> guard(g_lock);
    std::shared_ptr<Window> w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    // Sent messages go before posted ones and are answered here without being returned to the
    // caller.
    if (!w->sent.empty()) {
      std::shared_ptr<Sent> sent = w->sent.front();
      w->sent.pop_front();
      guard.unlock();
      uint64_t result = w->procedure(window, sent->message, sent->wParam, sent->lParam);
      guard.lock();
      sent->result = result;
      sent->done = true;
      g_answered.notify_all();
      continue;
    }
    if (!w->posted.empty()) {
      *message = w->posted.front();
      w->posted.pop_front();
      return message->message == WM_QUIT ? 0 : 1;
    }
    // Entry 0 is the wake eventfd, and ids[i - 1] names the watch behind fds[i]. One armed watch
    // with id 1 gives three descriptors (wake, route, inject) and ids {1, 1}.
    std::vector<pollfd> fds = {{w->wake, POLLIN, 0}};
    std::vector<uint64_t> ids;
    for (auto& entry : g_watches) {
      const Watch& watch = entry.second;
      if (watch.window != window || !watch.armed) continue;
      if (watch.routeFd >= 0) {
        fds.push_back({watch.routeFd, POLLIN, 0});
        ids.push_back(entry.first);
      }
      fds.push_back({watch.injectFd, POLLIN, 0});
      ids.push_back(entry.first);
    }
    // Other threads need the lock to queue anything. A message queued between here and poll leaves
    // the eventfd readable, so poll returns at once.
    guard.unlock();
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      SetLastErrorFromErrno();
      return -1;
    }
    guard.lock();
    if (fds[0].revents & POLLIN) Drain(fds[0].fd);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // The watch may have been closed during poll, so it is found again by id. When both of its
      // descriptors fired, the first one disarms it and the second is skipped, giving one message.
      auto it = g_watches.find(ids[i - 1]);
      if (it == g_watches.end() || !it->second.armed) continue;
      Watch& watch = it->second;
      if (watch.routeFd >= 0) Drain(watch.routeFd);
      Drain(watch.injectFd);
      watch.armed = false;
      // wParam carries the watch id. The next pass returns the message, after any sent ones.
      w->posted.push_back({window, watch.message, it->first, FD_ADDRESS_LIST_CHANGE});
    }
  }
}

// Runs the procedure on the calling thread; a window destroyed since the message was fetched gives
// 0.
uint64_t DispatchMessage(const WindowMessage& message) {
  std::shared_ptr<Window> w;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    w = Find(message.window);
  }
  if (!w) return 0;
  return w->procedure(message.window, message.message, message.wParam, message.lParam);
}

bool PostMessage(HANDLE window, uint32_t message, uint64_t wParam, uint64_t lParam) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::shared_ptr<Window> w = Find(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  w->posted.push_back({window, message, wParam, lParam});
  Wake(*w);
  return true;
}

bool SendMessageTimeout(HANDLE window, uint32_t message, uint64_t wParam, uint64_t lParam,
                        uint32_t timeoutMs, uint64_t* result) {
  std::unique_lock<std::mutex> guard(g_lock);
  std::shared_ptr<Window> w = Find(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The owner cannot wait for its own GetMessage, so the procedure is called directly and
  // timeoutMs does not apply.
  if (w->owner == std::this_thread::get_id()) {
    guard.unlock();
    uint64_t answer = w->procedure(window, message, wParam, lParam);
    if (result) *result = answer;
    return true;
  }
  auto sent = std::make_shared<Sent>();
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  w->sent.push_back(sent);
  Wake(*w);
  auto answered = [&] { return sent->done; };
  if (timeoutMs == INFINITE) {
    g_answered.wait(guard, answered);
  } else if (!g_answered.wait_for(guard, std::chrono::milliseconds(timeoutMs), answered)) {
    // Still in the queue means not yet taken, so removing it under the lock ensures the procedure
    // will not see it after the timeout. Once taken, the call outlasts its limit: with 100 ms
    // allowed, a procedure started at 90 ms and running for 500 ms makes the call succeed at about
    // 590 ms.
    for (auto it = w->sent.begin(); it != w->sent.end(); ++it) {
      if (*it == sent) {
        w->sent.erase(it);
        return Fail(ERROR_TIMEOUT);
      }
    }
    // The procedure is at work on it and may read what lParam points at:
    // that must outlive the call.
    g_answered.wait(guard, answered);
  }
  if (sent->failed) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (result) *result = sent->result;
  return true;
}

uint64_t DefWindowProc(HANDLE, uint32_t, uint64_t, uint64_t) { return 0; }

HANDLE RegisterDeviceNotification(HANDLE window, const GUID& interfaceClass) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!Find(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HANDLE handle = NewHandle();
  g_notifications[handle] = {window, interfaceClass};
  return handle;
}

bool UnregisterDeviceNotification(HANDLE notification) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_notifications.erase(notification) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

uint32_t DeviceNotificationCount(HANDLE window) {
  std::lock_guard<std::mutex> guard(g_lock);
  uint32_t count = 0;
  for (const auto& entry : g_notifications)
    if (entry.second.window == window) ++count;
  return count;
}

// Returns 0 on failure, which is no valid id because ids start at 1. The new watch has no window
// and is not armed.
uint64_t OpenAddressWatch() {
  int inject = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inject < 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  int route = OpenRouteSocket();
  if (route < 0) {
    SetLastErrorFromErrno();
    close(inject);
    return 0;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  uint64_t id = g_nextWatch++;
  Watch& watch = g_watches[id];
  watch.routeFd = route;
  watch.injectFd = inject;
  return id;
}

// Stores the target without waking the window; the ArmAddressWatch that follows does that.
bool SelectAddressChange(uint64_t watch, HANDLE window, uint32_t message) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_watches.find(watch);
  if (it == g_watches.end()) return Fail(ERROR_INVALID_HANDLE);
  if (!Find(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  it->second.window = window;
  it->second.message = message;
  return true;
}

bool ArmAddressWatch(uint64_t watch) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_watches.find(watch);
  if (it == g_watches.end()) return Fail(ERROR_INVALID_HANDLE);
  Watch& w = it->second;
  // Changes before arming are not reported.
  if (w.routeFd >= 0) Drain(w.routeFd);
  Drain(w.injectFd);
  w.armed = true;
  // A GetMessage already asleep chose its descriptors before this watch was armed, so it must wake
  // to include it.
  if (std::shared_ptr<Window> window = Find(w.window)) Wake(*window);
  return true;
}

void CloseAddressWatch(uint64_t watch) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_watches.find(watch);
  if (it == g_watches.end()) return;
  if (it->second.routeFd >= 0) close(it->second.routeFd);
  close(it->second.injectFd);
  g_watches.erase(it);
}

// The handles are copied first because SendMessageTimeout takes g_lock itself. Windows that time
// out or vanish add no answer, so the result may be shorter than the window list. The timeout
// counts for each window in turn: three silent windows at 100 ms take about 300 ms.
std::vector<uint64_t> BroadcastMessage(uint32_t message, uint64_t wParam, uint64_t lParam,
                                       uint32_t timeoutMs) {
  std::vector<HANDLE> windows;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& entry : g_windows) windows.push_back(entry.first);
  }
  std::vector<uint64_t> answers;
  for (HANDLE window : windows) {
    uint64_t answer = 0;
    if (SendMessageTimeout(window, message, wParam, lParam, timeoutMs, &answer))
      answers.push_back(answer);
  }
  return answers;
}

// A window registered twice for the class gets the event twice and counts twice. Registrations
// whose window is gone are tried but not counted.
uint32_t NotifyDeviceInterface(const GUID& interfaceClass, uint32_t event, uint32_t timeoutMs) {
  std::vector<HANDLE> windows;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& entry : g_notifications)
      if (std::memcmp(&entry.second.interfaceClass, &interfaceClass, sizeof(GUID)) == 0)
        windows.push_back(entry.second.window);
  }
  DeviceBroadcastInterface record = {};
  record.header.size = sizeof record;
  record.header.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
  record.classGuid = interfaceClass;
  uint32_t reached = 0;
  for (HANDLE window : windows) {
    // The procedure receives the address of the local record. This holds because
    // SendMessageTimeout does not return while a procedure is still working on the message.
    if (SendMessageTimeout(window, WM_DEVICECHANGE, event, reinterpret_cast<uint64_t>(&record),
                           timeoutMs, nullptr))
      ++reached;
  }
  return reached;
}

void SignalAddressChange() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Acts like a host address change for armed watches. On an unarmed watch the signal is discarded
  // by the next arming.
  for (auto& entry : g_watches) eventfd_write(entry.second.injectFd, 1);
}

}  // namespace platform

#include "platform/console_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/host_error.h"
#include "platform/types.h"

namespace platform {
namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

std::mutex g_lock;
// Made once and kept: a forwarder that is still running while the watch
// stops must never write into a descriptor that was reused.
int g_pipe[2] = {-1, -1};
int g_stopFd = -1;  // the running watch's stop request
std::thread g_thread;
struct sigaction g_previous[kSignalCount];

void Forward(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

sigset_t ConsoleSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

// Owns both descriptors and closes them when it ends.
void Watch(int signalFd, int stopFd, ConsoleSignalHandler handler) {
  for (;;) {
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {g_pipe[0], POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents & POLLIN) break;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        handler(static_cast<int>(info.ssi_signo));
    }
    if (fds[1].revents & POLLIN) {
      unsigned char byte = 0;
      if (read(g_pipe[0], &byte, 1) == 1) handler(byte);
    }
  }
  close(signalFd);
  close(stopFd);
}

}  // namespace

bool StartConsoleSignalWatch(ConsoleSignalHandler handler) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_thread.joinable()) return true;
  if (g_pipe[0] < 0) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  sigset_t set = ConsoleSet();
  // Non-blocking: a signal that made the descriptor readable may be taken
  // by another thread's handler before the read, which must not then wait.
  int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    SetLastErrorFromErrno();
    close(fd);
    return false;
  }
  // The watch thread starts with the signals blocked: it takes them from
  // the descriptor only.
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  try {
    g_thread = std::thread(Watch, fd, stopFd, handler);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fd);
    close(stopFd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  g_stopFd = stopFd;

  struct sigaction action = {};
  action.sa_handler = Forward;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  return true;
}

void StopConsoleSignalWatch() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_thread.joinable()) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  eventfd_write(g_stopFd, 1);
  if (g_thread.get_id() == std::this_thread::get_id())
    g_thread.detach();  // stopped from its own handler: it ends on return
  else
    g_thread.join();
  g_stopFd = -1;
}

}  // namespace platform

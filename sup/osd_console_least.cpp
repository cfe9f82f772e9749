// Console signals in their simplest working form: a thread waits for
// SIGINT, SIGTERM or SIGHUP and raises the system shutdown event. The
// signal handler itself only writes the signal number into a pipe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sup/events.h"
#include "sup/global_data.h"
#include "sup/osd_console.h"
#include "sup/startup.h"
#include "sup/status.h"
#include "sup/trace.h"

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kSignalCount];
std::thread* g_watcher = nullptr;

void OnSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void Watch() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;  // 0: stop request
    Msg(INIT, "Osd: Console signal %d received", static_cast<uint32_t>(byte));
    SvcSystemShutdown();
    // A process that does not handle console signals itself ends shortly
    // after its handlers were told.
    if (!(SvcGetGlobalDataEx()->flags & SVC_INIT_CONSOLE_HANDLED)) {
      sleep(3);
      _exit(0);
    }
  }
}

}  // namespace

uint32_t OsdInitializeEvents() {
  if (g_watcher) return SVC_OK;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return SVC_OS_FAILURE;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  try {
    g_watcher = new std::thread(Watch);
  } catch (...) {
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return SVC_OS_FAILURE;
  }
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  return SVC_OK;
}

uint32_t OsdDeinitializeEvents() {
  if (!g_watcher) return SVC_OK;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  unsigned char stop = 0;
  ssize_t ignored = write(g_pipe[1], &stop, 1);
  (void)ignored;
  g_watcher->join();
  delete g_watcher;
  g_watcher = nullptr;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  return SVC_OK;
}

/*
 * Runs host programs behind Win32-style handles, each a heap HostProcess around a pidfd, so waits
 * and signals reach the same process even if its numeric id is reused. CreateProcess splits the
 * command line, resolves the program and spawns it. WaitForProcess and GetExitCodeProcess collect
 * a child's status through Reap, which caches it in the handle. CloseProcess frees the handle or,
 * for a child still running, parks it in a locked orphan list that later CreateProcess and
 * CloseProcess calls sweep.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/host_error.h"
#include "platform/win_path.h"

extern char** environ;

#ifndef P_PIDFD
// Older C library headers lack this waitid selector; 3 is the kernel's value for it.
#define P_PIDFD 3
#endif

namespace platform {
namespace {

struct HostProcess {
  int pidfd = -1;
  pid_t pid = 0;
  // True when waitid can collect this process; otherwise its exit code is out of reach.
  bool child = false;
  bool reaped = false;
  // Stays false when someone else collected the status, so reaped alone does not make exitCode
  // valid.
  bool exitKnown = false;
  uint32_t exitCode = 0;
  // Set by TerminateProcess, so that a death by signal reports terminateCode.
  bool terminated = false;
  uint32_t terminateCode = 0;
};

// Children whose handle was closed while they still ran.
// Kept for the life of the process (never destroyed: children may outlive
// every handle).
std::mutex g_orphanLock;
std::vector<HostProcess*>& g_orphans = *new std::vector<HostProcess*>;

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EndsWithExe(const std::string& name) {
  // The name must be longer than the suffix, so cutting four characters never leaves an empty
  // string.
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// 0 when path is a program we may run, else the errno why not.
int Runnable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  // A directory can pass the X_OK test below, so anything but a regular file is refused first.
  if (!S_ISREG(st.st_mode)) return EACCES;
  return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// The path with its last component matched without case in its directory.
bool FindWithoutCase(const std::string& path, std::string* found) {
  size_t slash = path.find_last_of('/');
  const std::string dir = path.substr(0, slash);
  std::string name;
  if (!FindEntryWithoutCase(dir, path.substr(slash + 1), &name)) return false;
  *found = dir + "/" + name;
  return true;
}

// The host path of the program named by the first argument.
uint32_t ResolveProgram(const std::string& program, std::string* hostPath) {
  std::vector<std::string> candidates;
  std::vector<std::string> bareCandidates;
  // A separator or colon marks a Windows path with one place to look. A bare name tries each PATH
  // directory, and only bare names get the second pass without case.
  if (program.find_first_of("\\/:") != std::string::npos) {
    std::string host;
    uint32_t error = ToHostPath(program, &host);
    if (error != ERROR_SUCCESS) return error;
    candidates.push_back(host);
    if (EndsWithExe(host)) candidates.push_back(host.substr(0, host.size() - 4));
  } else {
    const char* env = getenv("PATH");
    std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry, meaning the current directory:
    // "/bin:" gives "/bin" and then ".".
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      if (dir.empty()) dir = ".";
      candidates.push_back(dir + "/" + program);
      if (EndsWithExe(program))
        candidates.push_back(dir + "/" + program.substr(0, program.size() - 4));
      start = end + 1;
    }
    bareCandidates = candidates;
  }
  int firstError = ENOENT;
  for (const std::string& candidate : candidates) {
    int err = Runnable(candidate);
    if (err == 0) {
      *hostPath = candidate;
      return ERROR_SUCCESS;
    }
    // A candidate that exists but cannot run is remembered while the search goes on, so the caller
    // hears of that error, not "not found", if no later one works.
    if (err != ENOENT && err != ENOTDIR && firstError == ENOENT) firstError = err;
  }
  // Windows names have no case: a bare name not found as written may be
  // found in another case.
  for (const std::string& candidate : bareCandidates) {
    std::string found;
    if (FindWithoutCase(candidate, &found) && Runnable(found) == 0) {
      *hostPath = found;
      return ERROR_SUCCESS;
    }
  }
  return Win32ErrorFromErrno(firstError);
}

// The Windows C runtime's numbers, which differ from the host's.
int CrtErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return 2;
    case EACCES:
    case EPERM:
      return 13;
    case ENAMETOOLONG:
      return 38;
    default:
      return 22;
  }
}

int CrtErrorFromWin32(uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return 2;
    case ERROR_ACCESS_DENIED:
      return 13;
    default:
      return 22;
  }
}

uint32_t ExitCodeOf(const siginfo_t& info, const HostProcess& p) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  if (p.terminated) return p.terminateCode;
  // For a death by signal si_status is the signal number: SIGKILL (9) from elsewhere gives 137.
  return 128u + static_cast<uint32_t>(info.si_status);
}

// Collects the exit status of an ended child. blocking: the caller knows it
// has ended. True when it is reaped now or was already.
bool Reap(HostProcess* p, bool blocking) {
  if (p->reaped) return true;
  // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended; si_pid still being 0
  // is then the only sign of a running child.
  siginfo_t info = {};
  int flags = WEXITED | (blocking ? 0 : WNOHANG);
  for (;;) {
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p->pidfd), &info, flags) == 0)
      break;
    if (errno == EINTR) continue;
    // Someone else reaped it: ended, with its code lost.
    p->reaped = true;
    return true;
  }
  if (info.si_pid == 0) return false;  // still running
  p->reaped = true;
  p->exitKnown = true;
  p->exitCode = ExitCodeOf(info, *p);
  return true;
}

void Release(HostProcess* p) {
  if (p->pidfd >= 0) close(p->pidfd);
  delete p;
}

void ReapOrphans() {
  std::lock_guard<std::mutex> guard(g_orphanLock);
  for (size_t i = 0; i < g_orphans.size();) {
    if (Reap(g_orphans[i], false)) {
      Release(g_orphans[i]);
      // The last entry fills the gap and i stays put, so the moved entry is examined next.
      g_orphans[i] = g_orphans.back();
      g_orphans.pop_back();
    } else {
      ++i;
    }
  }
}

uint64_t NowMs() {
  timespec ts;
  // Monotonic, so setting the wall clock neither stretches nor cuts a wait.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Waits for the descriptor to become readable: 1 readable, 0 time-out,
// -1 failure (errno).
int WaitReadable(int fd, uint32_t milliseconds) {
  const uint64_t deadline = NowMs() + milliseconds;
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      uint64_t now = NowMs();
      uint64_t left = now >= deadline ? 0 : deadline - now;
      // poll takes an int, so a longer wait runs in slices of at most INT_MAX until the deadline.
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    pollfd pfd = {fd, POLLIN, 0};
    int n = poll(&pfd, 1, timeout);
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return -1;
    if (n == 0 && milliseconds != INFINITE && NowMs() >= deadline) return 0;
  }
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;

  // The program name knows no escapes.
  std::string program;
  if (line[i] == '"') {
    size_t close = line.find('"', i + 1);
    // An unclosed quote makes the rest of the line the program name.
    if (close == std::string::npos) close = n;
    program = line.substr(i + 1, close - i - 1);
    i = close < n ? close + 1 : n;
  } else {
    size_t end = i;
    while (end < n && !IsBlank(line[end])) ++end;
    program = line.substr(i, end - i);
    i = end;
  }
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    // Quotes only toggle this flag, so joined parts stay one argument: a" b"c gives "a bc", and a
    // lone "" gives an empty argument.
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (IsBlank(c) && !quoted) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        // Three backslashes and a quote give one backslash and a literal quote. Two and a quote
        // give one backslash and leave the quote to the branch below, which toggles grouping.
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

HANDLE CreateProcess(const std::string& commandLine, uint32_t* processId) {
  // Each start also sweeps children that were closed while running, so ended ones do not stay
  // zombies until the next close.
  ReapOrphans();
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string program;
  uint32_t error = ResolveProgram(args[0], &program);
  if (error != ERROR_SUCCESS) {
    Fail(error);
    return nullptr;
  }
  args[0] = program;
  std::vector<char*> argv;
  // These pointers reach into args, which must stay unchanged until posix_spawn returns.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A child would otherwise inherit this thread's blocked signals and the process's ignored ones.
  // The empty mask and the full default set undo both, and the flags put them into effect.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of reporting it through errno.
  if (err != 0) {
    Fail(Win32ErrorFromErrno(err));
    return nullptr;
  }
  // An unreaped child keeps its id, so the descriptor names this child.
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    // Taken before kill and waitpid, which may change errno, and set again after them. Without a
    // pidfd there can be no handle, so the child is ended and reaped here.
    uint32_t openError = SetLastErrorFromErrno();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastError(openError);
    return nullptr;
  }
  HostProcess* p = new HostProcess;
  p->pidfd = fd;
  p->pid = pid;
  p->child = true;
  if (processId) *processId = static_cast<uint32_t>(pid);
  return p;
}

int ProgramFileStatus(const std::string& windowsPath) {
  std::string host;
  const uint32_t error = ToHostPath(windowsPath, &host);
  if (error != ERROR_SUCCESS) return CrtErrorFromWin32(error);
  struct stat st;
  if (stat(host.c_str(), &st) == 0) return 0;
  // Saved because the second stat may change errno; the result tells why the name as given failed.
  const int err = errno;
  if (err == ENOENT && EndsWithExe(host) && stat(host.substr(0, host.size() - 4).c_str(), &st) == 0)
    return 0;
  return CrtErrorFromErrno(err);
}

HANDLE OpenProcess(uint32_t processId) {
  // pid_t is signed, so a larger id would turn negative in the cast.
  if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = PidfdOpen(static_cast<pid_t>(processId));
  if (fd < 0) {
    Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  HostProcess* p = new HostProcess;
  p->pidfd = fd;
  p->pid = static_cast<pid_t>(processId);
  // A child of ours opened by id is still reaped through its descriptor.
  siginfo_t info = {};
  // Only a probe: WNOWAIT leaves an ended child's status for Reap to collect, and waitid fails for
  // a process that is not our child.
  p->child = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info,
                    WEXITED | WNOHANG | WNOWAIT) == 0;
  return p;
}

uint32_t WaitForProcess(HANDLE process, uint32_t milliseconds) {
  HostProcess* p = static_cast<HostProcess*>(process);
  if (!p) {
    Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (p->reaped) return WAIT_OBJECT_0;
  int ready = WaitReadable(p->pidfd, milliseconds);
  if (ready < 0) {
    SetLastErrorFromErrno();
    return WAIT_FAILED;
  }
  if (ready == 0) return WAIT_TIMEOUT;
  // A readable pidfd means the process has ended, so the blocking reap does not hold up the caller
  // past its time-out.
  if (p->child) Reap(p, true);
  return WAIT_OBJECT_0;
}

bool GetExitCodeProcess(HANDLE process, uint32_t* exitCode) {
  HostProcess* p = static_cast<HostProcess*>(process);
  if (!p || !exitCode) return Fail(ERROR_INVALID_PARAMETER);
  if (p->child) {
    if (!Reap(p, false)) {
      *exitCode = STILL_ACTIVE;
      return true;
    }
    if (!p->exitKnown) return Fail(ERROR_NOT_SUPPORTED);
    *exitCode = p->exitCode;
    return true;
  }
  // For a process that is not a child, a poll without waiting can still tell whether it runs,
  // though not how it ended.
  if (WaitReadable(p->pidfd, 0) == 0) {
    *exitCode = STILL_ACTIVE;
    return true;
  }
  return Fail(ERROR_NOT_SUPPORTED);
}

bool AskProcessToClose(HANDLE process) {
  HostProcess* p = static_cast<HostProcess*>(process);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  if (p->reaped) return true;
  if (syscall(SYS_pidfd_send_signal, p->pidfd, SIGTERM, nullptr, 0) == 0 || errno == ESRCH)
    return true;
  SetLastErrorFromErrno();
  return false;
}

bool TerminateProcess(HANDLE process, uint32_t exitCode) {
  HostProcess* p = static_cast<HostProcess*>(process);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  if (p->reaped) return true;
  // Recorded before the signal goes out, so whichever call reaps the child finds the code. A child
  // that exited by itself first keeps its own code, since ExitCodeOf tests CLD_EXITED before this
  // flag.
  p->terminated = true;
  p->terminateCode = exitCode;
  // ESRCH: it has ended already; nothing is left to end.
  if (syscall(SYS_pidfd_send_signal, p->pidfd, SIGKILL, nullptr, 0) == 0 || errno == ESRCH)
    return true;
  SetLastErrorFromErrno();
  return false;
}

void CloseProcess(HANDLE process) {
  HostProcess* p = static_cast<HostProcess*>(process);
  if (!p) return;
  // A running child keeps its pidfd and moves to the orphan list, which owns it from here on.
  // Other handles can be freed at once, as there is no status left for us to collect.
  if (p->child && !Reap(p, false)) {
    std::lock_guard<std::mutex> guard(g_orphanLock);
    g_orphans.push_back(p);
  } else {
    Release(p);
  }
  ReapOrphans();
}

uint32_t GetProcessId(HANDLE process) {
  HostProcess* p = static_cast<HostProcess*>(process);
  return p ? static_cast<uint32_t>(p->pid) : 0;
}

// A host exit status carries just the low eight bits: 256 ends as 0 and 0xFFFFFFFF as 255.
void ExitProcess(uint32_t exitCode) { _exit(static_cast<int>(exitCode & 0xFF)); }

}  // namespace platform

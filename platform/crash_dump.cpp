/*
 * Writes a text report about the running process: a header, its threads, its mapped files and the
 * stack of the calling thread. The first three are built as strings from system calls and
 * /proc/self and then written; the stack goes straight to the descriptor. WriteProcessDump runs
 * the sections in that order and stops at the first that fails, so a failed dump can leave a
 * partial file.
 */
#include "platform/crash_dump.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/host_error.h"
#include "platform/types.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// A file that cannot be read gives an empty line, so a thread that ends during the listing shows
// state "?" and no name.
std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The thread name stands in parentheses and may itself contain spaces or ")", so the search starts
// from the end: "12 (a) b) S 1" gives "S".
std::string ThreadState(const std::string& statLine) {
  size_t close = statLine.rfind(')');
  if (close == std::string::npos || close + 2 >= statLine.size()) return "?";
  return statLine.substr(close + 2, 1);
}

std::string Header(uint32_t dumpType, const DumpException& exception) {
  std::ostringstream out;
  char exe[4096] = "";
  // readlink adds no NUL, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) exe[n] = 0;
  time_t now = time(nullptr);
  char when[64] = "";
  struct tm utc;
  if (gmtime_r(&now, &utc)) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  char line[256];
  out << "Process dump\n";
  out << "Process: " << getpid() << " " << exe << "\n";
  out << "Time: " << when << "\n";
  snprintf(line, sizeof line, "Dump type: 0x%08X\n", dumpType);
  out << line;
  snprintf(line, sizeof line, "Exception: 0x%08X at 0x%016llX\n", exception.code,
           static_cast<unsigned long long>(exception.address));
  out << line;
  out << "Thread: " << syscall(SYS_gettid) << "\n";
  return out.str();
}

std::string Threads() {
  std::ostringstream out;
  out << "\nThreads:\n";
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return out.str();
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    out << "  " << entry->d_name << " " << ThreadState(ReadLine(dir + "/stat")) << " "
        << ReadLine(dir + "/comm") << "\n";
  }
  closedir(tasks);
  return out.str();
}

// Each mapped file once, with the lowest and highest address it covers.
std::string Modules() {
  std::ostringstream out;
  out << "\nModules:\n";
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string current;
  unsigned long long low = 0, high = 0;
  std::set<std::string> seen;
  // Prints the run of mappings just ended, unless its file was printed before.
  auto flush = [&] {
    if (current.empty() || !seen.insert(current).second) return;
    char range[64];
    snprintf(range, sizeof range, "%016llX-%016llX ", low, high);
    out << "  " << range << current << "\n";
  };
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string addresses, perms, offset, device, inode, path;
    fields >> addresses >> perms >> offset >> device >> inode;
    // Skipping the blanks and then reading to the end of the line keeps a path with spaces whole.
    std::getline(fields >> std::ws, path);
    // Anonymous memory and names such as "[heap]" are passed over and do not end a run.
    if (path.empty() || path[0] != '/') continue;
    unsigned long long start = strtoull(addresses.c_str(), nullptr, 16);
    size_t dash = addresses.find('-');
    unsigned long long end =
        dash == std::string::npos ? start : strtoull(addresses.c_str() + dash + 1, nullptr, 16);
    if (path != current) {
      flush();
      current = path;
      low = start;
    }
    // Successive mappings of one file widen the range: 1000-2000 and then 2000-5000 give 1000 to
    // 5000.
    high = end;
  }
  // The last run has no following file to trigger its output.
  flush();
  return out.str();
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from where it stopped and repeats a
  // call that a signal interrupted.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

uint32_t WriteProcessDump(const std::string& windowsPath, uint32_t dumpType,
                          const DumpException& exception, bool* created) {
  if (created) *created = false;
  std::string host;
  uint32_t error = ToHostPath(windowsPath, &host);
  if (error != ERROR_SUCCESS) return error;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link's
  // target is not truncated.
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SetLastErrorFromErrno();
  // Set as soon as the file is open, so the caller can tell a dump that failed halfway from one
  // that left no file.
  if (created) *created = true;
  // An existing file keeps its mode through O_TRUNC.
  bool ok = fchmod(fd, 0600) == 0;
  ok = ok && WriteAll(fd, Header(dumpType, exception)) && WriteAll(fd, Threads()) &&
       WriteAll(fd, Modules()) && WriteAll(fd, "\nStack:\n");
  if (ok) {
    void* frames[64];
    // At most 64 frames are listed, beginning with this function's own.
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
  }
  error = ok ? ERROR_SUCCESS : SetLastErrorFromErrno();
  // A failing close is reported only when nothing failed earlier, so the first error is the one
  // returned.
  if (close(fd) != 0 && error == ERROR_SUCCESS) error = SetLastErrorFromErrno();
  return error;
}

}  // namespace platform

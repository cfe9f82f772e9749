/*
 * Emulates the Windows service manager on a text file of service records under the machine root.
 * Nothing runs in the background: a start or stop writes a pending state with an end time, and a
 * later call that loads the table moves the state on once the clock has reached it. Calls that
 * need a service go through WithTable(), which locks, loads, resolves, runs the operation and
 * saves. Open counts, the request list, the database lock and the clock belong to this process;
 * the table is shared by processes with the same machine root.
 */
#include "platform/service_table.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/machine.h"

namespace platform {
namespace {

// Records are reloaded for each call, so a field added here is lost between calls unless Save()
// writes it and SetField() reads it.
struct ServiceRecord {
  std::string name;
  ServiceConfig config;
  ServiceBehaviour behaviour;
  uint32_t state = SERVICE_STOPPED;
  uint64_t until = 0;  // when a pending state ends (service clock)
  bool deleted = false;
  uint64_t startOrder = 0;  // sequence number of its last start
};

// What a HANDLE of this API points to. It keeps a name and not a record pointer, because a loaded
// table lives only as long as one WithTable() call. The database lock is such a handle too, with
// manager set and the name "lock".
struct ServiceHandle {
  bool manager;
  std::string name;  // as stored in the table (service handles)
};

typedef std::vector<ServiceRecord> Table;

std::mutex g_mutex;                      // the table file and the open counts
std::map<std::string, int> g_openCount;  // by lower-case name, this process
// Null means the host clock. It is atomic because it is read and swapped without g_mutex in some
// calls; the clock it points to is not owned.
std::atomic<ServiceClock*> g_clock{nullptr};
// Guarded by g_mutex, as is the flag below.
std::vector<std::string> g_requests;  // this process's requests, in order
bool g_databaseLocked = false;

class HostClock : public ServiceClock {
 public:
  uint64_t NowMs() override {
    // Wall time still compares correctly after a reboot, which "until" needs because it is stored
    // in the table file.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  }
  void SleepMs(uint32_t ms) override {
    // 1500 ms becomes 1 s and 500000000 ns, which keeps the nanosecond part below one second.
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // An interrupted nanosleep() writes the time left back into ts, so the loop sleeps just the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
};

ServiceClock* Clock() {
  static HostClock host;
  ServiceClock* clock = g_clock.load();
  return clock ? clock : &host;
}

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Escapes what would break the table's lines: a line end, the ']' that closes a header, and '%'
// itself so that Decode() can undo it. "a]b%" is written as "a%5Db%25".
std::string Encode(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '\n' || c == '\r' || c == ']') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string TablePath() { return MachineRoot() + "/services"; }

// A request of this process, kept in order and appended to "services.calls"
// of the machine root, so that a check from outside the process sees it.
void NoteRequest(const std::string& line) {
  g_requests.push_back(line);
  const int fd = ::open((MachineRoot() + "/services.calls").c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The list in memory already has the request, so a file that cannot be opened does not fail the
  // service call.
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write of one line: lines of several processes do not interleave.
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// Unknown keys are ignored and absent ones leave the record's defaults, so a table file may hold
// more or fewer fields than Save() writes. Text that is no number reads as 0.
void SetField(ServiceRecord* r, const std::string& key, const std::string& value) {
  if (key == "display")
    r->config.displayName = value;
  else if (key == "description")
    r->config.description = value;
  else if (key == "binary")
    r->config.binaryPath = value;
  else if (key == "account")
    r->config.account = value;
  else if (key == "start")
    r->config.startType = uint32_t(Number(value));
  else if (key == "restartDelay")
    r->config.restartDelayMinutes = uint32_t(Number(value));
  else if (key == "state")
    r->state = uint32_t(Number(value));
  else if (key == "until")
    r->until = Number(value);
  else if (key == "deleted")
    r->deleted = value == "1";
  else if (key == "startOrder")
    r->startOrder = Number(value);
  else if (key == "startError")
    r->behaviour.startError = uint32_t(Number(value));
  else if (key == "startHangs")
    r->behaviour.startHangs = value == "1";
  else if (key == "stopHangs")
    r->behaviour.stopHangs = value == "1";
  else if (key == "startDelay")
    r->behaviour.startDelayMs = uint32_t(Number(value));
  else if (key == "stopDelay")
    r->behaviour.stopDelayMs = uint32_t(Number(value));
  else if (key == "startFails")
    r->behaviour.startFails = value == "1";
  else if (key == "acceptsStop")
    r->behaviour.acceptsStop = value != "0";
  else if (key == "dependencies") {
    size_t at = 0;
    while (at < value.size()) {
      size_t end = value.find('/', at);
      if (end == std::string::npos) end = value.size();
      // Empty pieces are dropped: "a//b/" gives "a" and "b".
      if (end > at) r->config.dependencies.push_back(value.substr(at, end - at));
      at = end + 1;
    }
  }
}

Table Load() {
  Table table;
  // A file that does not exist yet reads as an empty table.
  std::ifstream in(TablePath());
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
      table.emplace_back();
      table.back().name = Decode(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    // Keys hold no '=', so the first one splits the line and a value may contain others. Fields
    // before the first header have no record to go to and are skipped.
    if (eq == std::string::npos || table.empty()) continue;
    SetField(&table.back(), line.substr(0, eq), Decode(line.substr(eq + 1)));
  }
  return table;
}

bool Save(const Table& table) {
  const std::string path = TablePath();
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const ServiceRecord& r : table) {
      std::string deps;
      for (const std::string& d : r.config.dependencies) deps += (deps.empty() ? "" : "/") + d;
      out << '[' << Encode(r.name) << "]\n"
          << "display=" << Encode(r.config.displayName) << '\n'
          << "description=" << Encode(r.config.description) << '\n'
          << "binary=" << Encode(r.config.binaryPath) << '\n'
          << "account=" << Encode(r.config.account) << '\n'
          << "start=" << r.config.startType << '\n'
          << "dependencies=" << Encode(deps) << '\n'
          << "restartDelay=" << r.config.restartDelayMinutes << '\n'
          << "state=" << r.state << '\n'
          << "until=" << r.until << '\n'
          << "deleted=" << (r.deleted ? 1 : 0) << '\n'
          << "startOrder=" << r.startOrder << '\n'
          << "startError=" << r.behaviour.startError << '\n'
          << "startHangs=" << (r.behaviour.startHangs ? 1 : 0) << '\n'
          << "stopHangs=" << (r.behaviour.stopHangs ? 1 : 0) << '\n'
          << "startDelay=" << r.behaviour.startDelayMs << '\n'
          << "stopDelay=" << r.behaviour.stopDelayMs << '\n'
          << "startFails=" << (r.behaviour.startFails ? 1 : 0) << '\n'
          << "acceptsStop=" << (r.behaviour.acceptsStop ? 1 : 0) << '\n';
    }
    // Closing before the test brings out an error of the last buffered write, so a short file is
    // not renamed over the good one.
    out.close();
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Ends pending states whose time is over and drops deleted services that
// have stopped and have no handle open. True when anything changed.
bool Resolve(Table* table) {
  const uint64_t now = Clock()->NowMs();
  bool changed = false;
  for (size_t i = 0; i < table->size();) {
    ServiceRecord& r = (*table)[i];
    const bool hangs =
        r.state == SERVICE_START_PENDING ? r.behaviour.startHangs : r.behaviour.stopHangs;
    // The end time itself counts as over: a start at 10000 with a delay of 2000 is still pending
    // at 11999 and ends at 12000. A hanging service stays pending whatever the time.
    if ((r.state == SERVICE_START_PENDING || r.state == SERVICE_STOP_PENDING) && !hangs &&
        now >= r.until) {
      r.state = r.state == SERVICE_START_PENDING && !r.behaviour.startFails ? SERVICE_RUNNING
                                                                            : SERVICE_STOPPED;
      r.until = 0;
      changed = true;
    }
    // This comes after the step above, so a deleted service whose stop has just ended can go in
    // the same pass. A name that was never opened gets a count of 0 here.
    if (r.deleted && r.state == SERVICE_STOPPED && g_openCount[Lower(r.name)] == 0) {
      table->erase(table->begin() + long(i));
      changed = true;
      // The next record has moved to position i, so i must not advance; r no longer refers to the
      // erased record.
      continue;
    }
    ++i;
  }
  return changed;
}

ServiceRecord* Find(Table* table, const std::string& name) {
  for (ServiceRecord& r : *table)
    if (SameName(r.name, name)) return &r;
  return nullptr;
}

// Runs op on the current table under the process lock and a file lock of
// the machine root; the table is written back when anything changed.
template <typename Op>
uint32_t WithTable(Op op) {
  // The mutex does not nest: op must not call anything that takes g_mutex again, such as
  // QueryServiceState(). NoteRequest() takes no lock itself and counts on being called from inside
  // op.
  std::lock_guard<std::mutex> lock(g_mutex);
  // The lock is on a file of its own because Save() renames a new file over the table; a lock on
  // the table would stay with the replaced file.
  int lockFd = open((TablePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd >= 0) flock(lockFd, LOCK_EX);
  Table table = Load();
  // Runs before op, so that op sees states as of now. A change made here is saved even when op
  // returns an error.
  bool changed = Resolve(&table);
  uint32_t result = op(&table, &changed);
  if (changed) Save(table);
  if (lockFd >= 0) close(lockFd);  // releases the file lock
  return result;
}

ServiceHandle* HandleOf(HANDLE handle) { return static_cast<ServiceHandle*>(handle); }

// Runs op on the table and the service behind a service handle.
template <typename Op>
uint32_t WithServiceInTable(HANDLE service, Op op) {
  ServiceHandle* h = HandleOf(service);
  if (!h || h->manager) return ERROR_INVALID_HANDLE;
  const std::string name = h->name;
  return WithTable([&](Table* table, bool* changed) -> uint32_t {
    // Looked up afresh each time, since the service may have gone from the shared table after the
    // handle was opened.
    ServiceRecord* r = Find(table, name);
    if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
    return op(table, r, changed);
  });
}

// The shorter form for operations that touch no record but their own.
template <typename Op>
uint32_t WithService(HANDLE service, Op op) {
  return WithServiceInTable(
      service, [&](Table*, ServiceRecord* r, bool* changed) { return op(r, changed); });
}

// Takes "\\NAME" and "NAME" alike; an empty name, "." and "localhost" also mean this machine.
bool IsLocalMachine(std::string machine) {
  if (machine.compare(0, 2, "\\\\") == 0) machine = machine.substr(2);
  if (machine.empty() || machine == "." || SameName(machine, "localhost")) return true;
  std::string own;
  return GetComputerName(&own) && SameName(machine, own);
}

uint64_t NextStartOrder(const Table& table) {
  uint64_t last = 0;
  for (const ServiceRecord& r : table) last = r.startOrder > last ? r.startOrder : last;
  return last + 1;
}

// Starts a stopped service after its stopped dependencies (path: the
// services being started, against dependency cycles).
uint32_t StartRecord(Table* table, ServiceRecord* r, std::vector<std::string>* path) {
  // Both refusals come before anything is noted or changed. For a dependency the caller below
  // turns them into ERROR_SERVICE_DEPENDENCY_FAIL.
  if (r->deleted) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (r->config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  path->push_back(Lower(r->name));
  // Copies, so that neither the loop nor the later lookup relies on r across the recursive calls.
  const std::vector<std::string> dependencies = r->config.dependencies;
  const std::string name = r->name;
  for (const std::string& d : dependencies) {
    // With A needing B and B needing A, starting A makes the path "a", "b"; B's dependency A is
    // then found in it and the start fails instead of recursing for ever.
    for (const std::string& p : *path)
      if (p == Lower(d)) return ERROR_SERVICE_DEPENDENCY_FAIL;
    ServiceRecord* dep = Find(table, d);
    if (!dep) return ERROR_SERVICE_DEPENDENCY_FAIL;
    // Any state but stopped will do, a pending one included: the start does not wait for the
    // dependency to run.
    if (dep->state != SERVICE_STOPPED) continue;
    if (StartRecord(table, dep, path) != ERROR_SUCCESS) return ERROR_SERVICE_DEPENDENCY_FAIL;
  }
  // A finished service leaves the path, so one that two others both need is not taken for a cycle.
  path->pop_back();
  r = Find(table, name);  // the table does not move, but stay plain about it
  NoteRequest("start " + r->name);
  // A configured error comes after the request is noted but before the state is touched, so the
  // service stays stopped.
  if (r->behaviour.startError != 0) return r->behaviour.startError;
  r->state = SERVICE_START_PENDING;
  r->until = Clock()->NowMs() + r->behaviour.startDelayMs;
  // One above the highest number in the table, so a service gets a higher number than the
  // dependencies started just before it. EnumDependentServices() sorts by this.
  r->startOrder = NextStartOrder(*table);
  return ERROR_SUCCESS;
}

bool DependsOn(const Table& table, const ServiceRecord& r, const std::string& target, int depth) {
  // A chain without repeats visits at most as many records as the table has, so a greater depth
  // can only come from a cycle.
  if (depth > int(table.size())) return false;  // a cycle
  for (const std::string& d : r.config.dependencies) {
    if (SameName(d, target)) return true;
    // Follows the chain: if web needs api and api needs db, web depends on db as well.
    for (const ServiceRecord& other : table)
      if (SameName(other.name, d) && DependsOn(table, other, target, depth + 1)) return true;
  }
  return false;
}

// UTF-16 units of a UTF-8 text, its terminator included.
uint32_t Utf16Units(const std::string& text) {
  uint32_t units = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes add nothing; the first byte of a character decides. Four-byte characters
    // take a surrogate pair, so "é" gives 1 + 1 = 2 units and an emoji of four bytes 1 + 2 = 3.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

ServiceClock* SetServiceClock(ServiceClock* clock) {
  // The caller gets the earlier clock back to restore it later. Passing null returns to the host
  // clock, and a clock passed in must live until it is replaced.
  ServiceClock* previous = g_clock.exchange(clock);
  return previous;
}

uint64_t ServiceNowMs() { return Clock()->NowMs(); }

void ServiceSleep(uint32_t ms) { Clock()->SleepMs(ms); }

uint32_t OpenServiceManager(const std::string& machine, HANDLE* manager) {
  *manager = nullptr;
  if (!IsLocalMachine(machine)) return RPC_S_SERVER_UNAVAILABLE;
  *manager = new ServiceHandle{true, std::string()};
  return ERROR_SUCCESS;
}

uint32_t OpenService(HANDLE manager, const std::string& name, HANDLE* service) {
  *service = nullptr;
  if (!HandleOf(manager) || !HandleOf(manager)->manager) return ERROR_INVALID_HANDLE;
  std::string stored;
  uint32_t error = WithTable([&](Table* table, bool*) -> uint32_t {
    ServiceRecord* r = Find(table, name);
    if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
    stored = r->name;
    // Counted under the same lock as the lookup, so the record cannot be dropped by this process
    // between the two. The count is not part of the file, hence changed stays false.
    ++g_openCount[Lower(stored)];
    return ERROR_SUCCESS;
  });
  if (error == ERROR_SUCCESS) *service = new ServiceHandle{false, stored};
  return error;
}

uint32_t CreateService(HANDLE manager, const std::string& name, const ServiceConfig& config,
                       HANDLE* service) {
  *service = nullptr;
  if (!HandleOf(manager) || !HandleOf(manager)->manager) return ERROR_INVALID_HANDLE;
  // '/' separates dependency names in the table file, so a service name holding one would be read
  // back as two.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return ERROR_INVALID_NAME;
  uint32_t error = WithTable([&](Table* table, bool* changed) -> uint32_t {
    // A deleted service keeps its name taken until Resolve() removes the record.
    if (ServiceRecord* old = Find(table, name))
      return old->deleted ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    ServiceRecord r;
    r.name = name;
    r.config = config;
    table->push_back(r);
    ++g_openCount[Lower(name)];
    *changed = true;
    return ERROR_SUCCESS;
  });
  if (error == ERROR_SUCCESS) *service = new ServiceHandle{false, name};
  return error;
}

uint32_t CloseServiceHandle(HANDLE handle) {
  ServiceHandle* h = HandleOf(handle);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!h->manager) {
    WithTable([&](Table* table, bool* changed) -> uint32_t {
      int& count = g_openCount[Lower(h->name)];
      if (count > 0) --count;
      // WithTable() resolved before the count went down, so it takes this second pass to remove
      // the service with its last handle.
      Resolve(table);  // a deleted service may go now
      *changed = true;
      return ERROR_SUCCESS;
    });
  }
  delete h;
  return ERROR_SUCCESS;
}

uint32_t StartService(HANDLE service) {
  return WithServiceInTable(service,
                            [&](Table* table, ServiceRecord* r, bool* changed) -> uint32_t {
                              // A pending or paused service is refused here as well, not just a
                              // running one.
                              if (r->state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
                              std::vector<std::string> path;
                              uint32_t error = StartRecord(table, r, &path);
                              // After a dependency failure the path still holds names, so the
                              // table is saved: dependencies started before the failing one stay
                              // started.
                              if (error != ERROR_SERVICE_DEPENDENCY_FAIL || !path.empty())
                                *changed = true;
                              return error;
                            });
}

uint32_t ControlServiceStop(HANDLE service, uint32_t* state) {
  return WithService(service, [&](ServiceRecord* r, bool* changed) -> uint32_t {
    *state = r->state;
    if (r->state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    // The state was handed out above, so the caller learns it with the refusal too. A paused
    // service can be stopped.
    if (!r->behaviour.acceptsStop || r->state == SERVICE_START_PENDING ||
        r->state == SERVICE_STOP_PENDING)
      return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    NoteRequest("stop " + r->name);
    r->state = SERVICE_STOP_PENDING;
    r->until = Clock()->NowMs() + r->behaviour.stopDelayMs;
    *state = r->state;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// Polling this is enough to see a pending state end, since WithTable() resolves the table before
// the state is read.
uint32_t QueryServiceState(HANDLE service, uint32_t* state) {
  return WithService(service, [&](ServiceRecord* r, bool*) -> uint32_t {
    *state = r->state;
    return ERROR_SUCCESS;
  });
}

uint32_t QueryServiceConfig(HANDLE service, ServiceConfig* config) {
  return WithService(service, [&](ServiceRecord* r, bool*) -> uint32_t {
    *config = r->config;
    return ERROR_SUCCESS;
  });
}

uint32_t EnumServiceStatusSize(const std::string& name, const std::string& displayName) {
  // Two bytes for each UTF-16 unit, terminators included: "db" and "Database" give 48 + 2 * (3 +
  // 9) = 72.
  return 48 + 2 * (Utf16Units(name) + Utf16Units(displayName));
}

uint32_t QueryServiceConfigSized(HANDLE service, uint32_t bufferBytes, ServiceConfig* config,
                                 uint32_t* needed) {
  return WithService(service, [&](ServiceRecord* r, bool*) -> uint32_t {
    // QUERY_SERVICE_CONFIGW (64 bytes), then binary path, load order group
    // (empty), dependencies (a double-terminated list), account and display
    // name.
    uint32_t deps = 1;
    // Each name brings its own terminator and the initial 1 ends the list: "a" and "bc" make 1 + 2
    // + 3 = 6 units.
    for (const std::string& d : r->config.dependencies) deps += Utf16Units(d);
    *needed = 64 + 2 * (Utf16Units(r->config.binaryPath) + 1 + deps +
                        Utf16Units(r->config.account) + Utf16Units(r->config.displayName));
    // The size is filled in before this test, so a caller can ask with 0 bytes first and call
    // again with a buffer that fits; config is untouched on failure.
    if (bufferBytes < *needed) return ERROR_INSUFFICIENT_BUFFER;
    *config = r->config;
    return ERROR_SUCCESS;
  });
}

uint32_t EnumDependentServices(HANDLE service, uint32_t bufferBytes,
                               std::vector<std::string>* names) {
  names->clear();
  return WithServiceInTable(service, [&](Table* table, ServiceRecord* target, bool*) -> uint32_t {
    const std::string name = target->name;
    std::vector<const ServiceRecord*> running;
    for (const ServiceRecord& r : *table)
      if (r.state != SERVICE_STOPPED && DependsOn(*table, r, name, 0)) running.push_back(&r);
    // Latest start first, so a service comes before the dependencies that were started for it.
    // Equal numbers keep their table order.
    std::stable_sort(running.begin(), running.end(),
                     [](const ServiceRecord* a, const ServiceRecord* b) {
                       return a->startOrder > b->startOrder;
                     });
    uint64_t bytes = 0;
    for (const ServiceRecord* r : running)
      bytes += EnumServiceStatusSize(r->name, r->config.displayName);
    // All or nothing: names stays empty when the buffer is too small. With no dependents the sum
    // is 0 and even an empty buffer succeeds.
    if (bytes > bufferBytes) return ERROR_MORE_DATA;
    for (const ServiceRecord* r : running) names->push_back(r->name);
    return ERROR_SUCCESS;
  });
}

uint32_t LockServiceDatabase(HANDLE manager, HANDLE* lock) {
  *lock = nullptr;
  if (!HandleOf(manager) || !HandleOf(manager)->manager) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(g_mutex);
  // The lock is a flag in this process, not in the table file, and it does not nest: a second
  // request fails until the first is released.
  if (g_databaseLocked) return ERROR_SERVICE_DATABASE_LOCKED;
  g_databaseLocked = true;
  *lock = new ServiceHandle{true, "lock"};
  return ERROR_SUCCESS;
}

uint32_t UnlockServiceDatabase(HANDLE lock) {
  ServiceHandle* h = HandleOf(lock);
  if (!h || h->name != "lock") return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(g_mutex);
  g_databaseLocked = false;
  delete h;
  return ERROR_SUCCESS;
}

bool SetServiceStatus(HANDLE statusHandle, const SERVICE_STATUS& status) {
  if (!statusHandle) return false;
  std::lock_guard<std::mutex> guard(g_mutex);
  // The handle must be a pointer to a ServiceStatusLog, not one from OpenService(); g_mutex keeps
  // reports from several threads whole.
  static_cast<ServiceStatusLog*>(statusHandle)->reports.push_back(status);
  return true;
}

std::vector<std::string> ServiceRequests() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_requests;
}

void ClearServiceRequests() {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Clears the list in memory; lines already appended to "services.calls" stay.
  g_requests.clear();
}

uint32_t ChangeServiceStartType(HANDLE service, uint32_t startType) {
  // The driver start types below SERVICE_AUTO_START are refused along with unknown values, before
  // the handle is looked at.
  if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED)
    return ERROR_INVALID_PARAMETER;
  return WithService(service, [&](ServiceRecord* r, bool* changed) -> uint32_t {
    if (r->deleted) return ERROR_SERVICE_MARKED_FOR_DELETE;
    NoteRequest("config " + r->name);
    // The state is left alone: disabling a running service does not stop it, it makes later starts
    // fail in StartRecord().
    r->config.startType = startType;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t ChangeServiceDescription(HANDLE service, const std::string& description) {
  return WithService(service, [&](ServiceRecord* r, bool* changed) -> uint32_t {
    r->config.description = description;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t ChangeServiceRestartDelay(HANDLE service, uint32_t minutes) {
  return WithService(service, [&](ServiceRecord* r, bool* changed) -> uint32_t {
    NoteRequest("config " + r->name);
    r->config.restartDelayMinutes = minutes;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t DeleteService(HANDLE service) {
  return WithService(service, [](ServiceRecord* r, bool* changed) -> uint32_t {
    if (r->deleted) return ERROR_SERVICE_MARKED_FOR_DELETE;
    // Only a mark: the caller's own handle is still counted, so the record outlives this call.
    // Resolve() removes it once the service has stopped and the handles are closed.
    r->deleted = true;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t SetServiceBehaviour(const std::string& name, const ServiceBehaviour& behaviour) {
  return WithTable([&](Table* table, bool* changed) -> uint32_t {
    ServiceRecord* r = Find(table, name);
    if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Failure and hang flags are read when a pending state is resolved, so they affect one already
    // under way. Delays are read when it begins, so a new delay leaves its end time as it was.
    r->behaviour = behaviour;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t SetServiceState(const std::string& name, uint32_t state) {
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) return ERROR_INVALID_PARAMETER;
  return WithTable([&](Table* table, bool* changed) -> uint32_t {
    ServiceRecord* r = Find(table, name);
    if (!r) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Set directly: no dependency is started, no request is noted and startOrder keeps its value.
    r->state = state;
    // A pending state set here does not end by time.
    r->until = UINT64_MAX;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace platform

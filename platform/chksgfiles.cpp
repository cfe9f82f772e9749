/*
 * Supplies a checker whose answers come from a script file and whose calls are logged to another.
 * The checker's operations format their arguments and hand them to Call, which under g_lock picks
 * the result by the number of earlier log lines and then adds its own. Neither file is cached, so
 * a change to one shows at the next call. CheckSGFilesLibrary exports New and Delete, which create
 * and destroy the checker.
 */
#include "platform/chksgfiles.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

std::mutex g_lock;

std::string Root() { return MachineRoot(); }

// The value of key in "chksgfiles.ini"; empty when absent.
std::string ScriptValue(const std::string& key) {
  std::ifstream in(Root() + "/chksgfiles.ini");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    // The whole text before "=" must equal the key, blanks included, and the first such line wins.
    if (equals != std::string::npos && line.compare(0, equals, key) == 0)
      return line.substr(equals + 1);
  }
  return "";
}

// How many lines of the calls file begin with the operation's name.
uint32_t Turn(const std::string& operation) {
  std::ifstream in(Root() + "/chksgfiles.calls");
  std::string line;
  uint32_t count = 0;
  // The name must end at a tab or the line's end, or "CheckDatabase" would also count the lines of
  // "CheckDatabaseHeaders".
  while (std::getline(in, line))
    if (line.compare(0, operation.size(), operation) == 0 &&
        (line.size() == operation.size() || line[operation.size()] == '\t'))
      ++count;
  return count;
}

int32_t Answer(const std::string& operation) {
  std::vector<int32_t> results;
  std::istringstream in(ScriptValue(operation));
  std::string item;
  // Base 0 takes decimal, hex and negative numbers; an item that is no number counts as 0 and
  // still uses up a turn.
  while (std::getline(in, item, ','))
    results.push_back(int32_t(std::strtol(item.c_str(), nullptr, 0)));
  if (results.empty()) return 0;
  const uint32_t turn = Turn(operation);
  return results[turn < results.size() ? turn : results.size() - 1];
}

void Record(const std::string& line) {
  std::ofstream(Root() + "/chksgfiles.calls", std::ios::app) << line << "\n";
}

std::string Narrow(const char16_t* text) {
  std::string narrow;
  // Null gives empty text, so the tab-separated fields of a log line keep their places.
  if (text) Utf16ToUtf8Text(text, &narrow);
  return narrow;
}

// Answers, then records, so that a call's turn counts the calls before it.
int32_t Call(const std::string& operation, const std::string& arguments) {
  // Held over both steps; otherwise two threads could count the same lines and get the same turn.
  std::lock_guard<std::mutex> hold(g_lock);
  const int32_t result = Answer(operation);
  Record(operation + "\t" + arguments);
  return result;
}

class ScriptedChecker : public CCheckSGFiles {
 public:
  int32_t Initialize(const char16_t* const* databases, uint32_t databaseCount,
                     const char16_t* logFolder, const char16_t* logBaseName,
                     uint32_t flags) override {
    std::string files;
    // Two databases are logged as "a;b"; a null array logs no names, while the count is still
    // written as given.
    for (uint32_t i = 0; databases && i < databaseCount; ++i)
      files += (i ? ";" : "") + Narrow(databases[i]);
    return Call("Initialize", files + "\t" + std::to_string(databaseCount) + "\t" +
                                  Narrow(logFolder) + "\t" + Narrow(logBaseName) + "\t" +
                                  std::to_string(flags));
  }
  int32_t CheckDatabase(uint32_t* pages, uint32_t* badPages, uint32_t* reserved,
                        uint32_t flags) override {
    // The outputs are zeroed whatever the result will be, and any of them may be null.
    for (uint32_t* out : {pages, badPages, reserved})
      if (out) *out = 0;
    return Call("CheckDatabase", std::to_string(flags));
  }
  int32_t CheckDatabaseHeaders(uint32_t flags) override {
    return Call("CheckDatabaseHeaders", std::to_string(flags));
  }
  int32_t CheckLogs(uint32_t* unneededOnly, uint32_t flags) override {
    // The flag has no turns: it is read anew and set whatever result the call returns.
    if (unneededOnly)
      *unneededOnly = uint32_t(std::strtoul(ScriptValue("LogFlag").c_str(), nullptr, 0));
    return Call("CheckLogs", std::to_string(flags));
  }
  int32_t FinalCheck(uint32_t flags) override { return Call("FinalCheck", std::to_string(flags)); }
};

CCheckSGFiles* New() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Record("New");
  }
  return new ScriptedChecker;
}

void Delete(CCheckSGFiles* checker) {
  std::lock_guard<std::mutex> hold(g_lock);
  Record("Delete");
  // The virtual destructor lets the base pointer free a ScriptedChecker; null is logged and
  // otherwise has no effect.
  delete checker;
}

}  // namespace

SystemLibrary CheckSGFilesLibrary() {
  SystemLibrary library;
  library.name = "CHKSGFILES.dll";
  // The casts drop the signatures, so a caller must cast back to CCheckSGFilesNewFn and
  // CCheckSGFilesDeleteFn.
  library.exports = {{"CCheckSGFiles::New", reinterpret_cast<void*>(&New)},
                     {"CCheckSGFiles::Delete", reinterpret_cast<void*>(&Delete)}};
  return library;
}

}  // namespace platform

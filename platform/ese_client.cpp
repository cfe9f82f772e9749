/*
 * Serves the backup and restore calls of esebcli2.dll from the script "ese.ini" in the machine's
 * root and from files on the host. The HrESE calls hold g_lock throughout, take this turn's
 * scripted result, check their arguments, do their work only while the result is still zero, and
 * record the call. A backup runs from Prepare through Setup, file reads, log listing and
 * truncation to InstanceEnd and End. A restore runs from Open through AddDatabase and file writes
 * to Complete and Close, and SaveEnvironment lets Reopen take it up again. Contexts and blocks
 * given to the caller are tracked until they are closed or freed.
 */
#include "platform/ese_client.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/call_record.h"
#include "platform/machine.h"
#include "platform/service_table.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// Comes from one "database" line: the name, the GUID as 32 hex digits, the files separated by
// semicolons, and "1" when mounted, with a bar between the fields. A mounted database cannot be
// added to a restore.
struct Database {
  std::string name;
  uint8_t guid[16] = {};
  std::vector<std::string> files;
  bool mounted = false;
};

// One "group:" section of the script. The log folder is a Windows path and goes through HostOf
// before the host is asked for it. A circular group refuses a setup of type 2.
struct Group {
  std::string name;
  uint64_t id = 0;
  std::string logFolder;
  std::string logPrefix;
  bool circular = false;
  std::vector<Database> databases;
};

struct Script {
  std::string root;
  std::vector<std::string> children;
  std::vector<Group> groups;
  // Results by call name, one list for the successive turns of a call.
  std::map<std::string, std::vector<uint32_t>> results;
  std::map<uint32_t, std::u16string> messages;
};

// Stands behind the HANDLE given out for a file being read; the stream's own position is the only
// read position.
struct BackupFile {
  std::ifstream in;
};

struct RestoreFile {
  std::ofstream out;
};

// Serves both directions. The restore flag keeps them apart: HrESEBackupEnd does not free a
// restore's context, and HrESERestoreClose does not free a backup's.
struct Context {
  bool restore = false;
  std::string logPath;               // restore: the temporary log path (Windows form)
  std::string group;                 // restore: the source instance
  std::vector<std::string> allowed;  // restore: the files AddDatabase gave
  uint64_t instanceId = 0;           // backup: the instance set up
  uint32_t type = 0;                 // backup: the setup's type
  std::vector<std::string> logs;     // backup: the last listing
};

// Guards the two tables below and the script cached in TheScript. It is not recursive, so a helper
// that runs under it must not take it again.
std::mutex g_lock;
// A context handle is looked up here before it is followed, so one that is already closed gives an
// error result.
std::set<Context*> g_contexts;
// What is handed out and not yet freed or closed, by kind: a free of the
// wrong kind frees nothing.
enum class Kind { Tree, Info, Text, BackupFile, RestoreFile };
// The key is the address the caller holds. A tree or an instance list has one entry for the whole,
// not one for each part.
std::map<void*, Kind> g_blocks;

void Hand(void* block, Kind kind) { g_blocks[block] = kind; }
bool Holds(void* block, Kind kind) {
  auto found = g_blocks.find(block);
  return found != g_blocks.end() && found->second == kind;
}
// Removes the entry before the caller deletes the block, so a second free of the same address
// finds nothing and does nothing.
bool Take(void* block, Kind kind) {
  if (!Holds(block, kind)) return false;
  g_blocks.erase(block);
  return true;
}
// Each call's turn is the count of its lines in "ese.calls".
CallRecord g_calls("ese.calls");

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Without this test, text made only of blanks would make substr throw.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Blank parts are dropped, and the parts after them move up: "A||x" split at the bar gives "A" and
// "x". A database line therefore has to fill the fields before the last one it uses.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    if (!Trim(part).empty()) parts.push_back(Trim(part));
  return parts;
}

// Takes 32 hex digits without dashes or braces and stores the pairs in memory order: "01AB" at the
// start gives bytes 0x01 and 0xAB. This is not the usual text form of a GUID, whose first three
// parts are byte-swapped in memory.
bool ParseGuid(const std::string& text, uint8_t* guid) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
    guid[i] = uint8_t(value);
  }
  return true;
}

std::string Root() { return MachineRoot(); }

// Builds the script line by line. Sections and keys that it does not know are passed over.
Script ReadScript() {
  Script script;
  for (const IniLine& line : ReadIniLines(Root() + "/ese.ini")) {
    const std::string& section = line.section;
    const std::string& key = line.key;
    const std::string& value = line.value;
    if (section == "tree") {
      if (key == "root") script.root = value;
      if (key == "children") script.children = Split(value, ',');
    } else if (section.compare(0, 6, "group:") == 0) {
      // Lines that follow each other under one section name fill the same group. Only the last
      // group is compared, so a section that returns after another group starts a second entry.
      if (script.groups.empty() || script.groups.back().name != section.substr(6)) {
        script.groups.emplace_back();
        script.groups.back().name = section.substr(6);
      }
      Group& group = script.groups.back();
      // Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. Text that is not a
      // number makes stoull throw.
      if (key == "id") group.id = std::stoull(value, nullptr, 0);
      if (key == "logFolder") group.logFolder = value;
      if (key == "logPrefix") group.logPrefix = value;
      if (key == "circular") group.circular = value == "1";
      if (key == "database") {
        const std::vector<std::string> fields = Split(value, '|');
        Database database;
        if (fields.size() > 0) database.name = fields[0];
        if (fields.size() > 1) ParseGuid(fields[1], database.guid);
        if (fields.size() > 2) database.files = Split(fields[2], ';');
        if (fields.size() > 3) database.mounted = fields[3] == "1";
        // Each "database" line adds one database, so the key may be repeated within a group.
        group.databases.push_back(database);
      }
    } else if (section == "results") {
      script.results[key] = ParseResults(value);
    } else if (section == "messages") {
      // The key may be decimal or 0x hex, as with a group's id. The line end is added here because
      // Windows's own message texts end with one.
      script.messages[uint32_t(std::stoul(key, nullptr, 0))] = Utf8ToUtf16Text(value + "\r\n");
    }
  }
  return script;
}

// The script, read again only when "ese.ini" changed.
const Script& TheScript() {
  // References and pointers into this object hold only until a later call reads the script again.
  // Look a group up after Scripted, and do not call TheScript while still using it.
  static Script script;
  static std::string stamp;
  struct stat info {};
  std::string now;
  // The inode catches a file replaced by renaming, the size and nanosecond time one edited in
  // place. A missing file leaves the stamp empty: at the start that matches and the empty script
  // stands, but after a script was read it differs and causes a new read.
  if (stat((Root() + "/ese.ini").c_str(), &info) == 0)
    now = Root() + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
          std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  if (now != stamp) {
    script = ReadScript();
    stamp = now;
  }
  return script;
}

// Null gives an empty string, so optional arguments can be recorded without a test.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text) Utf16ToUtf8Text(text, &out);
  return out;
}

// The scripted result of this turn of the call (caller holds g_lock).
uint32_t Scripted(const char* call) {
  auto found = TheScript().results.find(call);
  // A call that the script does not list passes an empty list. The turn is counted by g_calls,
  // which is also where Record writes.
  return g_calls.Scripted(
      call, found == TheScript().results.end() ? std::vector<uint32_t>() : found->second);
}

// The exports return what this gives back, so recording is their last step.
uint32_t Record(const char* call, const std::string& arguments, uint32_t result) {
  return g_calls.Record(call, arguments, result);
}

bool StoreRunning() {
  HANDLE manager = nullptr, service = nullptr;
  if (OpenServiceManager("", &manager) != ERROR_SUCCESS) return false;
  // Zero is not SERVICE_RUNNING, so a service that cannot be opened counts as stopped.
  uint32_t state = 0;
  if (OpenService(manager, "MSExchangeIS", &service) == ERROR_SUCCESS) {
    QueryServiceState(service, &state);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state == SERVICE_RUNNING;
}

// The array comes from new[] and has to be released with delete[], as FreeNode and the two free
// calls for instance lists and text blocks do.
char16_t* Text(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16Text(text);
  auto* out = new char16_t[wide.size() + 1];
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = u'\0';
  return out;
}

// Each text ends with a null and one more null ends the list: "a" and "bc" give six units. An
// empty list is a single null.
char16_t* MultiText(const std::vector<std::string>& texts) {
  std::u16string all;
  for (const std::string& text : texts) {
    all += Utf8ToUtf16Text(text);
    all += u'\0';
  }
  all += u'\0';
  auto* out = new char16_t[all.size()];
  std::copy(all.begin(), all.end(), out);
  return out;
}

std::vector<std::string> MultiList(const char16_t* list) {
  std::vector<std::string> texts;
  for (const char16_t* at = list; at && *at; at += std::char_traits<char16_t>::length(at) + 1)
    texts.push_back(Narrow(at));
  return texts;
}

bool SameText(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A path that cannot be mapped gives an empty string. Opening, listing, removing or renaming that
// fails like a missing file, so callers need no test of their own.
std::string HostOf(const std::string& windowsPath) {
  std::string host;
  return ToHostPath(windowsPath, &host) == ERROR_SUCCESS ? host : std::string();
}

// Adds a backslash only where one is needed: both "C:\logs" and "C:\logs\" with "a.log" give
// "C:\logs\a.log". An empty folder gives the bare name.
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// Only compares the address and does not read through it, so it can be given whatever value the
// caller passed. Null is not in the set and gives null.
Context* LiveContext(HANDLE handle) {
  auto* context = static_cast<Context*>(handle);
  return g_contexts.count(context) ? context : nullptr;
}

// Compares without regard to case and gives the first match. The pointer leads into the cached
// script and lasts as long as that does.
const Group* FindGroup(const std::string& name) {
  for (const Group& group : TheScript().groups)
    if (SameText(group.name, name)) return &group;
  return nullptr;
}

// Names of the folder's files with that extension, in name order.
std::vector<std::string> FilesOf(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code a missing folder gives an empty listing instead of an exception. A name
  // has to be longer than the extension, so a file called just ".log" is left out.
  for (const auto& entry : std::filesystem::directory_iterator(HostOf(folder), error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && name.size() > extension.size() &&
        strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0)
      names.push_back(name);
  }
  // Directory order is arbitrary, and HrESEBackupTruncateLogs depends on which log comes last.
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the siblings in a loop and recurses only into children, so a long row of nodes does not
// deepen the stack. The next pointer is read before its node is deleted.
void FreeNode(ESE_NODE* node) {
  while (node) {
    ESE_NODE* next = node->next;
    FreeNode(node->children);
    delete[] node->name;
    delete node;
    node = next;
  }
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
  return text;
}

// Closes a file of either kind (caller holds no lock).
template <typename File>
uint32_t CloseFile(const char* call, HANDLE file, Kind kind) {
  std::lock_guard<std::mutex> held(g_lock);
  uint32_t result = Scripted(call);
  // The file is closed even when the script makes the call fail, so a scripted error leaves
  // nothing open. The File type has to belong to the Kind, since the delete relies on it.
  if (Take(file, kind)) {
    delete static_cast<File*>(file);
  } else if (!result) {
    result = ERROR_INVALID_HANDLE;
  }
  return Record(call, "", result);
}

// ---- backup ----

uint32_t HrESEBackupRestoreGetNodes(const char16_t* computer, ESE_NODE** tree) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupRestoreGetNodes";
  uint32_t result = Scripted(call);
  // A null pointer replaces even a scripted result, unlike the later checks, which run only while
  // the result is zero.
  if (!tree) result = ERROR_INVALID_PARAMETER;
  if (!result && !StoreRunning()) result = ESE_NOT_RUNNING;
  if (!result) {
    auto* root = new ESE_NODE{Text(TheScript().root), nullptr, nullptr};
    // Points at the link to fill next, which keeps the children in the script's order and needs no
    // special case for the first.
    ESE_NODE** last = &root->children;
    for (const std::string& child : TheScript().children) {
      *last = new ESE_NODE{Text(child), nullptr, nullptr};
      last = &(*last)->next;
    }
    *tree = root;
    // Only the root is entered; FreeNode reaches the rest from it. A child's address passed to the
    // free call is therefore ignored.
    Hand(root, Kind::Tree);
  }
  return Record(call, Narrow(computer), result);
}

void ESEBackupRestoreFreeNodes(ESE_NODE* tree) {
  std::lock_guard<std::mutex> held(g_lock);
  if (!tree || !Take(tree, Kind::Tree)) return;
  FreeNode(tree);
  Record("ESEBackupRestoreFreeNodes", "", 0);
}

// This machine's name and the tree's names are served.
bool Serves(const std::string& server) {
  std::string computer;
  if (GetComputerName(&computer) && SameText(computer, server)) return true;
  if (SameText(TheScript().root, server)) return true;
  for (const std::string& child : TheScript().children)
    if (SameText(child, server)) return true;
  return false;
}

uint32_t HrESEBackupPrepare(const char16_t* server, const char16_t* annotation, uint32_t* count,
                            ESE_INSTANCE_INFO** info, HANDLE* context) {
  // Gives out two things that end separately: the instance list, through
  // ESEBackupFreeInstanceInfo, and the context, through HrESEBackupEnd.
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupPrepare";
  uint32_t result = Scripted(call);
  if (!count || !info || !context) result = ERROR_INVALID_PARAMETER;
  if (!result && !StoreRunning()) result = ESE_NOT_RUNNING;
  if (!result && !Serves(Narrow(server))) result = 0x6BA;  // RPC_S_SERVER_UNAVAILABLE
  if (!result) {
    const std::vector<Group>& groups = TheScript().groups;
    // At least one element, zeroed by the parentheses, so a script without groups still gives a
    // real block with a count of 0.
    auto* list = new ESE_INSTANCE_INFO[groups.size() ? groups.size() : 1]();
    for (size_t i = 0; i < groups.size(); ++i) {
      list[i].instanceId = groups[i].id;
      list[i].groupName = Text(groups[i].name);
      list[i].databaseCount = uint32_t(groups[i].databases.size());
      // The spare zeroed element means a group without databases still gets an array that is not
      // empty.
      list[i].databases = new ESE_DATABASE_INFO[groups[i].databases.size() + 1]();
      for (size_t d = 0; d < groups[i].databases.size(); ++d) {
        list[i].databases[d].displayName = Text(groups[i].databases[d].name);
        list[i].databases[d].streams = MultiText(groups[i].databases[d].files);
        memcpy(list[i].databases[d].guid, groups[i].databases[d].guid, 16);
      }
    }
    *count = uint32_t(groups.size());
    *info = list;
    Hand(list, Kind::Info);
    // The context names no instance yet; HrESEBackupSetup fills that in.
    auto* made = new Context;
    g_contexts.insert(made);
    *context = made;
  }
  return Record(call, Narrow(server) + " " + Narrow(annotation), result);
}

void ESEBackupFreeInstanceInfo(uint32_t count, ESE_INSTANCE_INFO* info) {
  std::lock_guard<std::mutex> held(g_lock);
  if (!info || !Take(info, Kind::Info)) return;
  // The length of the list is not stored with it, so count has to be the number that
  // HrESEBackupPrepare gave. The number of databases is read from each element.
  for (uint32_t i = 0; i < count; ++i) {
    delete[] info[i].groupName;
    for (uint32_t d = 0; d < info[i].databaseCount; ++d) {
      delete[] info[i].databases[d].displayName;
      delete[] info[i].databases[d].streams;
    }
    delete[] info[i].databases;
  }
  delete[] info;
  Record("ESEBackupFreeInstanceInfo", std::to_string(count), 0);
}

// Frees nothing and only records the call, whatever pointer is passed.
void ESEBackupRestoreFreeRegisteredInfo(uint32_t count, void* info) {
  std::lock_guard<std::mutex> held(g_lock);
  Record("ESEBackupRestoreFreeRegisteredInfo", std::to_string(count), 0);
}

// Only the presence of the marker counts, not the id written in it. Being a file, it lasts beyond
// the process and the context that made it.
bool FullBackupEnded() { return access((Root() + "/ese.fullbackup").c_str(), F_OK) == 0; }

const Group* GroupById(uint64_t id) {
  for (const Group& group : TheScript().groups)
    if (group.id == id) return &group;
  return nullptr;
}

uint32_t HrESEBackupSetup(HANDLE handle, uint64_t instanceId, uint32_t type) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupSetup";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  const Group* group = GroupById(instanceId);
  if (!result && (!context || context->restore)) result = ESE_BAD_CONTEXT;
  if (!result && !group) result = ERROR_INVALID_PARAMETER;
  // The group is known to be there, since the check above has set an error otherwise. Type 2 is
  // refused for a circular group first, then for want of the full-backup marker; other types skip
  // both tests.
  if (!result && type == 2)
    result = group->circular ? ESE_CIRCULAR_LOGGING : FullBackupEnded() ? 0 : ESE_NO_FULL_BACKUP;
  if (!result) {
    // Stored only on success, so a refused setup leaves the context with its earlier instance.
    context->instanceId = instanceId;
    context->type = type;
  }
  return Record(call, Hex(instanceId) + " " + std::to_string(type), result);
}

uint32_t HrESEBackupOpenFile(HANDLE handle, const char16_t* path, uint32_t hint, uint32_t sections,
                             HANDLE* file, uint64_t* size) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupOpenFile";
  uint32_t result = Scripted(call);
  if (!result && (!LiveContext(handle) || !file || !size)) result = ESE_BAD_CONTEXT;
  if (!result) {
    auto opened = std::make_unique<BackupFile>();
    // Opening at the end lets tellg give the size; the position has to go back to the start before
    // the first read.
    opened->in.open(HostOf(Narrow(path)), std::ios::binary | std::ios::ate);
    if (!opened->in) {
      result = ERROR_FILE_NOT_FOUND;
    } else {
      *size = uint64_t(opened->in.tellg());
      opened->in.seekg(0);
      *file = opened.get();
      // Ownership passes from the unique_ptr to the table here; if the open failed, the object is
      // deleted on return.
      Hand(opened.release(), Kind::BackupFile);
    }
  }
  return Record(call, Narrow(path) + " " + std::to_string(hint) + " " + std::to_string(sections),
                result);
}

uint32_t HrESEBackupReadFile(HANDLE handle, HANDLE file, void* buffer, uint32_t size,
                             uint32_t* read) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupReadFile";
  uint32_t result = Scripted(call);
  if (!result && (!LiveContext(handle) || !Holds(file, Kind::BackupFile) || !read))
    result = ERROR_INVALID_HANDLE;
  if (!result) {
    auto* opened = static_cast<BackupFile*>(file);
    // A short read puts the stream into a failed state, but gcount still tells what arrived.
    // Reading a 10-byte file 8 bytes at a time gives 8, then 2, then 0 with ESE_END_OF_FILE.
    opened->in.read(static_cast<char*>(buffer), size);
    *read = uint32_t(opened->in.gcount());
    if (*read == 0) result = ESE_END_OF_FILE;
  }
  return Record(call, std::to_string(size), result);
}

uint32_t HrESEBackupCloseFile(HANDLE handle, HANDLE file) {
  // The context handle is not looked at, so a file can still be closed after its context has
  // ended.
  return CloseFile<BackupFile>("HrESEBackupCloseFile", file, Kind::BackupFile);
}

uint32_t HrESEBackupGetLogAndPatchFiles(HANDLE handle, char16_t** files) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupGetLogAndPatchFiles";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  // The instance comes from HrESEBackupSetup. Before that the id is 0, which gives ESE_BAD_CONTEXT
  // unless a group has that id.
  const Group* group = context ? GroupById(context->instanceId) : nullptr;
  if (!result && (!group || !files)) result = ESE_BAD_CONTEXT;
  if (!result) {
    std::vector<std::string> paths;
    // The logs are listed first, then the patch files, each set in name order.
    for (const char* extension : {".log", ".pat"})
      for (const std::string& name : FilesOf(group->logFolder, extension))
        paths.push_back(Joined(group->logFolder, name));
    // Kept for HrESEBackupTruncateLogs, so a log that appears after this listing is not removed. A
    // new listing replaces the old one.
    context->logs = paths;
    *files = MultiText(paths);
    Hand(*files, Kind::Text);
  }
  return Record(call, "", result);
}

void ESEBackupFree(void* block) {
  std::lock_guard<std::mutex> held(g_lock);
  // Covers what was given out as Kind::Text: the log listing, the destinations of a restored
  // database and the restore environment.
  if (!block || !Take(block, Kind::Text)) return;
  delete[] static_cast<char16_t*>(block);
  Record("ESEBackupFree", "", 0);
}

uint32_t HrESEBackupTruncateLogs(HANDLE handle) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupTruncateLogs";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  if (!result && !context) result = ESE_BAD_CONTEXT;
  if (!result) {
    // The listing also holds patch files, which are left where they are. Without an earlier
    // listing there is nothing to remove.
    std::vector<std::string> logs;
    for (const std::string& path : context->logs)
      if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".log") == 0)
        logs.push_back(path);
    // Spares the last log in name order: of three the first two go, of one none. Adding to i
    // rather than subtracting from the size keeps an empty list from wrapping around.
    for (size_t i = 0; i + 1 < logs.size(); ++i) remove(HostOf(logs[i]).c_str());
  }
  return Record(call, "", result);
}

uint32_t HrESEBackupInstanceEnd(HANDLE handle, uint32_t success) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupInstanceEnd";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  if (!result && !context) result = ESE_BAD_CONTEXT;
  // Only a successful end of a type 1 setup leaves the marker that a later type 2 setup asks for.
  // The write replaces an earlier marker.
  if (!result && success == 1 && context->type == 1)
    std::ofstream(Root() + "/ese.fullbackup") << context->instanceId << '\n';
  return Record(call, std::to_string(success), result);
}

uint32_t HrESEBackupEnd(HANDLE handle) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESEBackupEnd";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  // The context is freed even when the script makes the call fail. Files and text blocks are not
  // tied to it and still need their own close or free.
  if (context && !context->restore) {
    g_contexts.erase(context);
    delete context;
  } else if (!result) {
    result = ESE_BAD_CONTEXT;
  }
  return Record(call, "", result);
}

// ---- restore ----

uint32_t HrESERestoreOpen(const char16_t* server, const char16_t* annotation,
                          const char16_t* source, const char16_t* logPath, HANDLE* context) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreOpen";
  uint32_t result = Scripted(call);
  if (!result && !context) result = ERROR_INVALID_PARAMETER;
  if (!result && !StoreRunning()) result = ESE_NOT_RUNNING;
  if (!result) {
    auto* made = new Context;
    made->restore = true;
    // The source name is kept as given and not looked up in the script; GetEnvironment and
    // SaveEnvironment pass it on.
    made->group = Narrow(source);
    made->logPath = Narrow(logPath);
    g_contexts.insert(made);
    *context = made;
  }
  return Record(call, Narrow(server) + " " + Narrow(source) + " " + Narrow(logPath), result);
}

// The one place that names the file, so that saving and reopening agree on it for the same log
// path.
std::string EnvironmentFile(const std::string& logPath) {
  return HostOf(Joined(logPath, "restore.env"));
}

uint32_t HrESERestoreReopen(const char16_t* server, const char16_t* annotation,
                            const char16_t* logPath, HANDLE* context) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreReopen";
  uint32_t result = Scripted(call);
  if (!result && !context) result = ERROR_INVALID_PARAMETER;
  if (!result && !StoreRunning()) result = ESE_NOT_RUNNING;
  std::ifstream saved;
  if (!result) {
    saved.open(EnvironmentFile(Narrow(logPath)));
    if (!saved) result = ERROR_FILE_NOT_FOUND;
  }
  if (!result) {
    auto* made = new Context;
    made->restore = true;
    made->logPath = Narrow(logPath);
    // Reads back what HrESERestoreSaveEnvironment wrote: the source instance on the first line,
    // then one permitted file on each line. With these restored, files can be opened without
    // adding their databases again.
    std::getline(saved, made->group);
    for (std::string line; std::getline(saved, line);) made->allowed.push_back(line);
    g_contexts.insert(made);
    *context = made;
  }
  return Record(call, Narrow(server) + " " + Narrow(logPath), result);
}

uint32_t HrESERestoreAddDatabase(HANDLE handle, const char16_t* name, const uint8_t* guid,
                                 const char16_t* streams, char16_t** destinations) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreAddDatabase";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  if (!result && (!context || !context->restore || !guid || !destinations))
    result = ESE_BAD_CONTEXT;
  // Databases are matched by GUID alone, over the groups' whole lists, and the last match counts.
  // The name and streams that the caller passes only go into the record.
  const Database* found = nullptr;
  if (!result)
    for (const Group& group : TheScript().groups)
      for (const Database& database : group.databases)
        if (memcmp(database.guid, guid, 16) == 0) found = &database;
  if (!result && !found) result = ERROR_INVALID_PARAMETER;
  if (!result && found->mounted) result = ESE_DATABASE_IN_USE;
  if (!result) {
    // This is what lets HrESERestoreOpenFile open these files later. Each call adds to the list,
    // so several databases can be restored in one context.
    for (const std::string& file : found->files) context->allowed.push_back(file);
    *destinations = MultiText(found->files);
    Hand(*destinations, Kind::Text);
  }
  // The GUID's bytes in order and the stream list, as the caller gave them.
  std::string arguments = Narrow(name) + " ";
  char digits[3];
  // The arguments are recorded for failed calls too, so guid may still be null here.
  for (size_t i = 0; guid && i < 16; ++i) {
    snprintf(digits, sizeof(digits), "%02X", guid[i]);
    arguments += digits;
  }
  for (const char16_t* at = streams; at && *at; at += std::char_traits<char16_t>::length(at) + 1)
    arguments += " " + Narrow(at);
  return Record(call, arguments, result);
}

uint32_t HrESERestoreGetEnvironment(HANDLE handle, void** environment) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreGetEnvironment";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  if (!result && (!context || !environment)) result = ESE_BAD_CONTEXT;
  if (!result) {
    // The environment is simply the source instance's name as text, and the caller frees it with
    // ESEBackupFree.
    char16_t* block = Text(context->group);
    Hand(block, Kind::Text);
    *environment = block;
  }
  return Record(call, "", result);
}

uint32_t HrESERestoreSaveEnvironment(HANDLE handle) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreSaveEnvironment";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  if (!result && !context) result = ESE_BAD_CONTEXT;
  if (!result) {
    std::ofstream out(EnvironmentFile(context->logPath));
    out << context->group << '\n';
    for (const std::string& file : context->allowed) out << file << '\n';
    // If the file could not be opened, the stream is failed from the start and the writes do
    // nothing, so one test after them is enough.
    if (!out) result = ERROR_PATH_NOT_FOUND;
  }
  return Record(call, "", result);
}

uint32_t HrESERestoreComplete(HANDLE handle, const char16_t* checkpointPath,
                              const char16_t* logPath, const char16_t* instance, uint32_t flags) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreComplete";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  // The target group is chosen by the instance argument here, not by the source named when the
  // restore was opened.
  const Group* group = FindGroup(Narrow(instance));
  if (!result && !context) result = ESE_BAD_CONTEXT;
  if (!result && !group) result = ERROR_INVALID_PARAMETER;
  if (!result) {
    const std::string from = Narrow(logPath);
    // Moves the logs from the caller's log path into the group's log folder. A log of the same
    // name there is replaced, as rename does.
    for (const std::string& name : FilesOf(from, ".log"))
      rename(HostOf(Joined(from, name)).c_str(), HostOf(Joined(group->logFolder, name)).c_str());
  }
  return Record(call,
                Narrow(checkpointPath) + " " + Narrow(logPath) + " " + Narrow(instance) + " " +
                    std::to_string(flags),
                result);
}

uint32_t HrESERestoreClose(HANDLE handle, uint32_t abort) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreClose";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  // As at the end of a backup, a scripted error still frees the context. The abort flag is
  // recorded and changes nothing else.
  if (context && context->restore) {
    g_contexts.erase(context);
    delete context;
  } else if (!result) {
    result = ESE_BAD_CONTEXT;
  }
  return Record(call, std::to_string(abort), result);
}

uint32_t HrESERestoreOpenFile(HANDLE handle, const char16_t* path, uint32_t sections,
                              HANDLE* file) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreOpenFile";
  Context* context = LiveContext(handle);
  uint32_t result = Scripted(call);
  if (!result && (!context || !context->restore || !file)) result = ESE_BAD_CONTEXT;
  const std::string wanted = Narrow(path);
  std::string allowed;  // the script's spelling, so a new file gets its case
  // Only files that HrESERestoreAddDatabase listed, or that a reopened environment brought back,
  // may be opened. The comparison ignores case, and the listed spelling is the one used on the
  // host.
  if (!result) {
    for (const std::string& file : context->allowed)
      if (SameText(file, wanted)) allowed = file;
    if (allowed.empty()) result = ESE_NOT_AN_ESE_FILE;
  }
  if (!result) {
    auto opened = std::make_unique<RestoreFile>();
    // Truncating drops the old contents at once, before the first write.
    opened->out.open(HostOf(allowed), std::ios::binary | std::ios::trunc);
    if (!opened->out) {
      result = ERROR_PATH_NOT_FOUND;
    } else {
      *file = opened.get();
      Hand(opened.release(), Kind::RestoreFile);
    }
  }
  return Record(call, wanted + " " + std::to_string(sections), result);
}

uint32_t HrESERestoreWriteFile(HANDLE handle, HANDLE file, const void* buffer, uint32_t length) {
  std::lock_guard<std::mutex> held(g_lock);
  const char* call = "HrESERestoreWriteFile";
  uint32_t result = Scripted(call);
  if (!result && (!LiveContext(handle) || !Holds(file, Kind::RestoreFile)))
    result = ERROR_INVALID_HANDLE;
  if (!result) {
    auto* opened = static_cast<RestoreFile*>(file);
    // Writes follow one another from the start of the file; the call has no offset, so the caller
    // must send the pieces in order.
    opened->out.write(static_cast<const char*>(buffer), length);
    if (!opened->out) result = ERROR_WRITE_FAULT;
  }
  return Record(call, std::to_string(length), result);
}

uint32_t HrESERestoreCloseFile(HANDLE handle, HANDLE file) {
  return CloseFile<RestoreFile>("HrESERestoreCloseFile", file, Kind::RestoreFile);
}

std::map<uint32_t, std::u16string> ScriptMessages() {
  std::lock_guard<std::mutex> held(g_lock);
  // Returns a copy, made while the lock is held, so the caller can use it after the script has
  // been read again.
  return TheScript().messages;
}

template <typename F>
SystemExport Entry(const char* name, F* function) {
  return {name, reinterpret_cast<void*>(function)};
}

}  // namespace

SystemLibrary EseClientLibrary() {
  SystemLibrary library;
  library.name = "esebcli2.dll";
  library.exports = {
      Entry("HrESEBackupRestoreGetNodes", &HrESEBackupRestoreGetNodes),
      Entry("ESEBackupRestoreFreeNodes", &ESEBackupRestoreFreeNodes),
      Entry("HrESEBackupPrepare", &HrESEBackupPrepare),
      Entry("ESEBackupFreeInstanceInfo", &ESEBackupFreeInstanceInfo),
      Entry("ESEBackupRestoreFreeRegisteredInfo", &ESEBackupRestoreFreeRegisteredInfo),
      Entry("HrESEBackupSetup", &HrESEBackupSetup),
      Entry("HrESEBackupOpenFile", &HrESEBackupOpenFile),
      Entry("HrESEBackupReadFile", &HrESEBackupReadFile),
      Entry("HrESEBackupCloseFile", &HrESEBackupCloseFile),
      Entry("HrESEBackupGetLogAndPatchFiles", &HrESEBackupGetLogAndPatchFiles),
      Entry("ESEBackupFree", &ESEBackupFree),
      Entry("HrESEBackupTruncateLogs", &HrESEBackupTruncateLogs),
      Entry("HrESEBackupInstanceEnd", &HrESEBackupInstanceEnd),
      Entry("HrESEBackupEnd", &HrESEBackupEnd),
      Entry("HrESERestoreOpen", &HrESERestoreOpen),
      Entry("HrESERestoreReopen", &HrESERestoreReopen),
      Entry("HrESERestoreAddDatabase", &HrESERestoreAddDatabase),
      Entry("HrESERestoreGetEnvironment", &HrESERestoreGetEnvironment),
      Entry("HrESERestoreSaveEnvironment", &HrESERestoreSaveEnvironment),
      Entry("HrESERestoreComplete", &HrESERestoreComplete),
      Entry("HrESERestoreClose", &HrESERestoreClose),
      Entry("HrESERestoreOpenFile", &HrESERestoreOpenFile),
      Entry("HrESERestoreWriteFile", &HrESERestoreWriteFile),
      Entry("HrESERestoreCloseFile", &HrESERestoreCloseFile),
  };
  library.presentWith = "ese.ini";
  // A function rather than a finished map, so the messages come from the script as it stands when
  // they are asked for.
  library.messageSource = &ScriptMessages;
  return library;
}

// Counts contexts and tracked blocks together. After one successful HrESEBackupPrepare it is 2
// higher, for the list and the context, and it is 0 once everything has been freed and closed.
uint32_t EseLiveObjects() {
  std::lock_guard<std::mutex> held(g_lock);
  return uint32_t(g_contexts.size() + g_blocks.size());
}

}  // namespace platform

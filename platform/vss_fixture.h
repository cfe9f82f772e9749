// The scripted snapshot service behind platform/vss_requester.h: the
// writers of "vss/writers.xml", the results of "vss/script.ini" and the
// record "vss/calls" in the machine root. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/types.h"

namespace platform {
namespace vss {

struct File {
  std::string kind;  // "group", "database" or "log" (excludes: empty)
  std::string path;
  std::string spec;
  bool recursive = false;
  uint32_t typeMask = 0;
};

struct Dependency {
  GUID writerId{};
  std::string logicalPath;
  std::string componentName;
};

struct PartialFile {
  std::string path, fileName, ranges, metadata;
  bool differential = false;  // reported only after a differential backup's snapshot
};

struct Component {
  std::string name, logicalPath, caption, backupMetadata;
  std::string backupStamp;  // what the writer stamps the component's backup with
  uint32_t type = 0;
  bool selectable = false, selectableForRestore = false, restoreMetadata = false,
       notifyOnBackupComplete = false;
  uint32_t flags = 0;
  std::vector<File> files;  // in document order; the kinds are counted apart
  std::vector<Dependency> dependencies;
  std::vector<PartialFile> partials;
  std::map<std::string, std::string> failures;  // step to message
};

struct WriterState {
  std::string step;
  uint32_t state = 0;
  uint32_t failure = 0;
};

struct Writer {
  GUID classId{}, instanceId{};
  std::string name, instanceName, service, userProcedure;
  uint32_t schema = 0, restoreMethod = 0, writerRestore = 0, mappings = 0, usage = 0, source = 0;
  bool rebootRequired = false;
  std::vector<File> excludes;
  std::vector<Component> components;
  std::vector<WriterState> states;
  std::string xml;  // the writer metadata document (SaveAsXML)
};

// The writers of the fixture (read at the first use).
std::shared_ptr<const std::vector<Writer>> Writers();

// One call's result: records "name args" and gives the call's next
// scripted HRESULT. *noOutput is set when the entry asks for success
// without output ("0:").
HRESULT Call(const std::string& name, const std::string& args = std::string(),
             bool* noOutput = nullptr);

// The scripted end of an asynchronous request: its pending polls and its
// final status (VSS_S_ASYNC_FINISHED by default).
struct AsyncScript {
  uint32_t pending = 0;
  HRESULT end = 0x0004230A;  // VSS_S_ASYNC_FINISHED
};
AsyncScript Async(const std::string& request);
// The status every snapshot's properties report ("[snapshots] status=";
// VSS_SS_CREATED, 12, by default).
uint32_t SnapshotStatus();

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case, no braces).
std::string GuidText(const GUID& guid);

// Objects made and not yet freed.
void ObjectMade();
void ObjectFreed();

}  // namespace vss
}  // namespace platform

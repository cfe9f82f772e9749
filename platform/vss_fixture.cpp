/*
 * Plays back scripted backup writers and call results from the "vss" directory of the machine
 * root. Current loads writers.xml and script.ini into one shared fixture at first use, and again
 * when the machine root is another one. Writers, Call, Async and SnapshotStatus answer from it
 * under one lock; Call also logs each call and moves on through the results scripted for that
 * name. ReloadVssFixture drops the fixture, so that the next of these calls reads the files anew.
 */
#include "platform/vss_fixture.h"

#include <strings.h>
#include <tinyxml.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/guid_text.h"
#include "platform/machine.h"
#include "platform/vss_requester.h"

namespace platform {
namespace vss {
namespace {

// Guards g_fixture, including the loading inside Current and the log writing inside Call.
std::mutex g_lock;
// Atomic because objects are counted without taking g_lock.
std::atomic<uint32_t> g_live{0};

struct Fixture {
  std::string root;  // the machine root it was read from; empty: not read
  // Shared and const, so a list already handed out stays valid and unchanged when the fixture is
  // replaced.
  std::shared_ptr<const std::vector<Writer>> writers;
  std::map<std::string, std::vector<std::string>> results;
  std::map<std::string, AsyncScript> async;
  // How often each name has been called since the fixture was read; it picks the entry in results.
  std::map<std::string, size_t> turns;
  uint32_t snapshotStatus = 12;  // VSS_SS_CREATED
};
Fixture g_fixture;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Decimal, or hexadecimal after "0x"; empty is 0.
uint32_t Number(const std::string& text) {
  const std::string trimmed = Trim(text);
  // The prefix is handled here rather than with base 0, which would read a leading zero as octal:
  // "010" is 10. A bare "0x" is too short for this branch and gives 0.
  if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X'))
    return uint32_t(std::strtoul(trimmed.c_str() + 2, nullptr, 16));
  return uint32_t(std::strtoul(trimmed.c_str(), nullptr, 10));
}

// Text that does not parse gives an all-zero GUID, whatever the parser may have left in its
// output.
GUID ParseGuidText(const std::string& text) {
  GUID guid{};
  return platform::ParseGuid(text, &guid) ? guid : GUID{};
}

// Attribute returns null for a missing attribute, which a std::string cannot be made from; such an
// attribute reads as empty text and so as 0 or false below.
std::string Text(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}
uint32_t Num(const TiXmlElement* element, const char* name) { return Number(Text(element, name)); }
// Only numbers count: "1" is true, but "true" has no leading digits, reads as 0 and is false.
bool Flag(const TiXmlElement* element, const char* name) { return Num(element, name) != 0; }

// Serves both the files of a component and the excludes of a writer.
File ReadFile(const TiXmlElement* element) {
  File file;
  file.kind = Text(element, "kind");
  file.path = Text(element, "path");
  file.spec = Text(element, "spec");
  file.recursive = Flag(element, "recursive");
  file.typeMask = Num(element, "typeMask");
  return file;
}

Component ReadComponent(const TiXmlElement* element) {
  Component component;
  component.name = Text(element, "name");
  component.logicalPath = Text(element, "logicalPath");
  component.caption = Text(element, "caption");
  component.backupMetadata = Text(element, "backupMetadata");
  component.backupStamp = Text(element, "backupStamp");
  component.type = Num(element, "type");
  component.selectable = Flag(element, "selectable");
  component.selectableForRestore = Flag(element, "selectableForRestore");
  component.restoreMetadata = Flag(element, "restoreMetadata");
  component.notifyOnBackupComplete = Flag(element, "notifyOnBackupComplete");
  component.flags = Num(element, "flags");
  // One pass over the children keeps each list in document order; elements with other tags are
  // skipped.
  for (const TiXmlElement* child = element->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    const std::string tag = child->Value();
    if (tag == "file") {
      component.files.push_back(ReadFile(child));
    } else if (tag == "dependency") {
      component.dependencies.push_back({ParseGuidText(Text(child, "writerId")),
                                        Text(child, "logicalPath"), Text(child, "componentName")});
    } else if (tag == "partial") {
      component.partials.push_back({Text(child, "path"), Text(child, "fileName"),
                                    Text(child, "ranges"), Text(child, "metadata"),
                                    Text(child, "differential") == "1"});
    } else if (tag == "failure") {
      // When a step is given twice, the later message replaces the earlier one.
      component.failures[Text(child, "step")] = Text(child, "message");
    }
  }
  return component;
}

// The writer's metadata document: WRITER_METADATA with the writer
// element's attributes, and in BACKUP_LOCATIONS one FILE_GROUP per
// component with a FILE_LIST per file, in document order.
std::string MetadataDocument(const TiXmlElement* element) {
  TiXmlElement root("WRITER_METADATA");
  // Copies the attributes as they stand, so even those ReadWriter does not know reach the
  // document.
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
    root.SetAttribute(a->Name(), a->Value());
  TiXmlElement locations("BACKUP_LOCATIONS");
  for (const TiXmlElement* component = element->FirstChildElement("component"); component;
       component = component->NextSiblingElement("component")) {
    TiXmlElement group("FILE_GROUP");
    group.SetAttribute("logicalPath", Text(component, "logicalPath").c_str());
    group.SetAttribute("componentName", Text(component, "name").c_str());
    for (const TiXmlElement* file = component->FirstChildElement("file"); file;
         file = file->NextSiblingElement("file")) {
      TiXmlElement list("FILE_LIST");
      list.SetAttribute("path", Text(file, "path").c_str());
      list.SetAttribute("filespec", Text(file, "spec").c_str());
      // TinyXML inserts a copy, so an element must be complete before it goes into its parent:
      // files into the group first, then the group into the locations, then those into the root.
      group.InsertEndChild(list);
    }
    locations.InsertEndChild(group);
  }
  root.InsertEndChild(locations);
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  root.Accept(&printer);
  return printer.CStr();
}

Writer ReadWriter(const TiXmlElement* element) {
  Writer writer;
  writer.classId = ParseGuidText(Text(element, "classId"));
  writer.instanceId = ParseGuidText(Text(element, "instanceId"));
  writer.name = Text(element, "name");
  writer.instanceName = Text(element, "instanceName");
  writer.schema = Num(element, "schema");
  writer.restoreMethod = Num(element, "restoreMethod");
  writer.service = Text(element, "service");
  writer.userProcedure = Text(element, "userProcedure");
  writer.writerRestore = Num(element, "writerRestore");
  writer.rebootRequired = Flag(element, "rebootRequired");
  writer.mappings = Num(element, "mappings");
  writer.usage = Num(element, "usage");
  writer.source = Num(element, "source");
  for (const TiXmlElement* child = element->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    const std::string tag = child->Value();
    if (tag == "exclude") writer.excludes.push_back(ReadFile(child));
    if (tag == "component") writer.components.push_back(ReadComponent(child));
    if (tag == "state")
      writer.states.push_back({Text(child, "step"), Num(child, "state"), Num(child, "failure")});
  }
  // Built from the source element rather than from the Writer, so it keeps the file's own text,
  // for instance of a number or a GUID.
  writer.xml = MetadataDocument(element);
  return writer;
}

std::vector<Writer> ReadWriters(const std::string& path) {
  std::vector<Writer> writers;
  TiXmlDocument document;
  // A file that is missing or is not well-formed gives no writers rather than an error, as does a
  // root element other than "writers".
  if (!document.LoadFile(path.c_str())) return writers;
  const TiXmlElement* root = document.RootElement();
  if (!root || std::string(root->Value()) != "writers") return writers;
  for (const TiXmlElement* element = root->FirstChildElement("writer"); element;
       element = element->NextSiblingElement("writer"))
    writers.push_back(ReadWriter(element));
  return writers;
}

// Empty items are kept, because the position of an item is the turn it answers: "0,,5" has three,
// and the middle one reads as 0. Empty text gives one empty item.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last item comma is npos, and the huge length this gives makes substr take the rest
    // of the text.
    items.push_back(Trim(text.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// An empty value means finished. Text that is neither of the two names is read as a number, so any
// status code can be scripted.
HRESULT EndStatus(const std::string& text) {
  if (strcasecmp(text.c_str(), "finished") == 0 || text.empty()) return VSS_S_ASYNC_FINISHED;
  if (strcasecmp(text.c_str(), "cancelled") == 0) return VSS_S_ASYNC_CANCELLED;
  return HRESULT(Number(text));
}

// A missing file leaves the fixture's defaults. Section names match in any case, but the keys in
// them must match exactly.
void ReadScript(const std::string& path, Fixture* fixture) {
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      section = Trim(line.substr(1, line.rfind(']') - 1));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (strcasecmp(section.c_str(), "results") == 0) {
      // A key given again replaces the whole earlier list.
      fixture->results[key] = SplitList(value);
    } else if (section.size() > 6 && strncasecmp(section.c_str(), "async:", 6) == 0) {
      // Made at the first key line of the section; what the section does not set keeps the default
      // of AsyncScript.
      AsyncScript& script = fixture->async[Trim(section.substr(6))];
      if (key == "pending") script.pending = Number(value);
      if (key == "end") script.end = EndStatus(value);
    } else if (strcasecmp(section.c_str(), "snapshots") == 0 && key == "status") {
      fixture->snapshotStatus = Number(value);
    }
  }
}

// The fixture of the current machine root, read when it is not yet.
// REQUIRES: g_lock held.
Fixture& Current() {
  const std::string root = MachineRoot();
  if (g_fixture.root != root) {
    // Everything is read into a fresh object and then moved in, so no results or turn counts of
    // the former root survive.
    Fixture fresh;
    fresh.root = root;
    fresh.writers =
        std::make_shared<const std::vector<Writer>>(ReadWriters(root + "/vss/writers.xml"));
    ReadScript(root + "/vss/script.ini", &fresh);
    g_fixture = std::move(fresh);
  }
  return g_fixture;
}

}  // namespace

std::shared_ptr<const std::vector<Writer>> Writers() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Current().writers;
}

// Logs the call, then returns the scripted result for this turn of the name; noOutput may be null.
HRESULT Call(const std::string& name, const std::string& args, bool* noOutput) {
  std::lock_guard<std::mutex> lock(g_lock);
  Fixture& fixture = Current();
  // A guessed root gets nothing written into it.
  if (!MachineRootIsProvisional()) {
    std::error_code ignored;
    std::filesystem::create_directories(fixture.root + "/vss", ignored);
    // The temporary stream is closed at the end of the statement, so the line can be read back by
    // VssCalls as soon as Call returns. Without arguments no blank follows the name.
    std::ofstream(fixture.root + "/vss/calls", std::ios::app)
        << name << (args.empty() ? "" : " ") << args << '\n';
  }
  // Counted even when nothing is scripted for the name.
  const size_t turn = fixture.turns[name]++;
  if (noOutput) *noOutput = false;
  auto found = fixture.results.find(name);
  if (found == fixture.results.end() || found->second.empty()) return 0;
  const std::vector<std::string>& results = found->second;
  // The last entry repeats once the list is used up: with "0,5" the first call gives 0 and each
  // later one 5.
  const std::string& entry = results[turn < results.size() ? turn : results.size() - 1];
  const size_t colon = entry.find(':');
  // A colon after the number asks for a call without output: "0:x" returns 0 and sets noOutput.
  // What follows the colon is not looked at.
  if (noOutput && colon != std::string::npos) *noOutput = true;
  return HRESULT(Number(entry.substr(0, colon)));
}

// A request without a section of its own gets the default script.
AsyncScript Async(const std::string& request) {
  std::lock_guard<std::mutex> lock(g_lock);
  Fixture& fixture = Current();
  auto found = fixture.async.find(request);
  return found == fixture.async.end() ? AsyncScript() : found->second;
}

uint32_t SnapshotStatus() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Current().snapshotStatus;
}

// Skips the opening brace and takes the 36 characters of the GUID. The qualifier is needed, as the
// plain name would call this function again.
std::string GuidText(const GUID& guid) { return platform::GuidText(guid).substr(1, 36); }

void ObjectMade() { ++g_live; }
void ObjectFreed() { --g_live; }

}  // namespace vss

// With the root empty again, the next Current reads both files and the turns start from 0. The log
// in "vss/calls" is left as it is.
void ReloadVssFixture() {
  std::lock_guard<std::mutex> lock(vss::g_lock);
  vss::g_fixture = vss::Fixture();
}

// Reads the log file itself, so it also returns calls logged before a reload or by an earlier run
// under the same root; without a file the list is empty.
std::vector<std::string> VssCalls() {
  std::vector<std::string> calls;
  std::ifstream in(MachineRoot() + "/vss/calls");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) calls.push_back(line);
  return calls;
}

uint32_t LiveVssObjects() { return vss::g_live; }

}  // namespace platform

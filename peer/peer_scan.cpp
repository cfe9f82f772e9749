// Scans as the backup server browses: the host component (class 1027, the
// agent's node name) and below it each "/"-separated name with the class
// its parent's listing gives it.
#include "peer/peer_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dtb/client/object_calls.h"
#include "dtb/client/path.h"
#include "ods/client/scan_calls.h"
#include "peer/peer_client.h"
#include "sup/trace/error_message.h"

namespace {

enum : uint32_t { kHostClass = 1027, kNameType = 5 };

struct Listing {
  std::vector<PeerScanEntry> entries;
};

// Gets the address of List's Listing back through user. The fields are copied into an entry, so
// the listing does not depend on record after the call.
uint32_t Collect(_tagDTBOBJECT* record, uintptr_t user) {
  reinterpret_cast<Listing*>(user)->entries.push_back(
      {record->name, record->classId, record->subClassId, record->flags, record->storedWord,
       record->nameType, record->size, record->otherInfo[1]});
  return 0;
}

// Extends path in place by one component. The name must leave room for its terminating zero, or
// 1058 is returned and path stays as it was. The sub class is narrowed to 16 bits.
uint32_t Append(_tagDTBPATH_HDR* path, uint32_t classId, const std::string& name,
                uint32_t subClassId = 0) {
  if (name.size() >= DTB_COMP_NAME_SIZE) return 1058;
  _tagDTBCOMP component = {};
  component.classId = classId;
  component.subClassId = static_cast<uint16_t>(subClassId);
  component.nameType = kNameType;
  memcpy(component.name, name.c_str(), name.size() + 1);
  return EntAppendPathComponent(path, &component, DTB_PATH_BUFFER_SIZE);
}

// The scan is released even when scanning failed, and the scan's status then wins over the
// release's. Clearing the entries first lets PeerScanResolve use one Listing for every level.
uint32_t List(uint64_t conn, const _tagDTBPATH_HDR* path, Listing* listing) {
  uint64_t scan = 0;
  uint32_t status = EntOdsAllocateScan(conn, 0, &scan);
  if (status != 0) return status;
  listing->entries.clear();
  status = EntOdsScanObjects(conn, scan, 0, path, Collect, reinterpret_cast<uintptr_t>(listing));
  const uint32_t released = EntOdsReleaseScan(conn, scan);
  return status != 0 ? status : released;
}

// The catalog's child of that name: 0, or the catalog's status (64 for
// none).
uint32_t FindCatalogChild(uint64_t view, const _tagGuid& parent, const std::string& name,
                          _tagDTBOBJECT* child) {
  // The loop ends with status 0 only at the break, with child holding the match. Otherwise the
  // status that ended the walk is returned. Names are compared exactly, case included.
  uint32_t status = EntGetFirstChildObject(view, &parent, 0, child);
  for (; status == 0; status = EntGetNextChildObject(view, 0, child))
    if (name == child->name) break;
  return status;
}

// Returns 1 so that commands can use it as their exit code. PeerScanResolve ignores that value and
// returns the status itself.
int Failed(const std::string& what, uint32_t status) {
  printf("ktspeer: %s failed: status %u (%s)\n", what.c_str(), status, SvcGetErrorMessage(status));
  return 1;
}

// A failed PeerScanResolve has already printed its step, so nothing more is printed for it here.
int Scan(uint64_t conn, const std::string& target, const std::string& text) {
  alignas(8) uint8_t buffer[DTB_PATH_BUFFER_SIZE] = {};
  std::vector<PeerScanEntry> components;
  std::string node;
  if (PeerScanResolve(conn, text, buffer, &components, &node) != 0) return 1;
  Listing listing;
  const uint32_t status = List(conn, reinterpret_cast<_tagDTBPATH_HDR*>(buffer), &listing);
  if (status != 0) return Failed("scan of " + target, status);
  for (const auto& entry : listing.entries)
    printf("ktspeer: %s class %u flags %u stored %u name type %u size %" PRIu64 " information %u\n",
           entry.name.c_str(), entry.classId, entry.flags, entry.storedWord, entry.nameType,
           entry.size, entry.information);
  printf("ktspeer: %zu entries below %s\\%s\n", listing.entries.size(), node.c_str(), text.c_str());
  return 0;
}

}  // namespace

// Each name is looked up in the listing of the path built so far, then appended for the next
// round. For "C:/Data" the host is listed to find "C:", then the host with "C:" to find "Data";
// "Data" itself is not listed. The callers in this file pass a zeroed, 8-byte aligned buffer.
uint32_t PeerScanResolve(uint64_t conn, const std::string& text, uint8_t* buffer,
                         std::vector<PeerScanEntry>* components, std::string* node, uint64_t view) {
  _tagGuid id = {};
  PeerNode(conn, node, &id);
  if (node->empty()) {
    Failed("node name of the agent", 64);
    return 64;
  }
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  uint32_t status = Append(path, kHostClass, *node);
  Listing listing;
  components->clear();
  for (size_t start = 0; status == 0 && start < text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    // Doubled and trailing slashes are skipped, so "C:/" resolves like "C:". An empty text leaves
    // just the host component in the path.
    if (name.empty()) continue;
    status = List(conn, path, &listing);
    if (status != 0) {
      Failed("scan of the agent", status);
      return status;
    }
    const auto found = std::find_if(listing.entries.begin(), listing.entries.end(),
                                    [&](const PeerScanEntry& entry) { return entry.name == name; });
    // The catalog's object keeps the chain for a later name the agent lacks.
    _tagDTBOBJECT child = {};
    const bool catalogued = view != 0 && FindCatalogChild(view, id, name, &child) == 0;
    if (catalogued) id = child.objectId;
    // The agent's entry wins when both know the name. An entry taken from the catalog keeps size
    // and information at their default 0.
    if (found != listing.entries.end()) {
      components->push_back(*found);
    } else if (catalogued) {
      components->push_back({child.name, child.classId, child.subClassId, child.flags,
                             child.storedWord, child.nameType});
    } else {
      Failed("finding " + name, 64);
      return 64;
    }
    status = Append(path, components->back().classId, name, components->back().subClassId);
  }
  // Only a failed Append gets here; the other failures have been printed and returned above.
  if (status != 0) Failed("building the path " + text, status);
  return status;
}

// No catalog view is passed, so each name must be listed by the agent. entries is left alone on
// failure.
uint32_t PeerScanList(uint64_t conn, const std::string& text, std::vector<PeerScanEntry>* entries) {
  alignas(8) uint8_t buffer[DTB_PATH_BUFFER_SIZE] = {};
  std::vector<PeerScanEntry> components;
  std::string node;
  uint32_t status = PeerScanResolve(conn, text, buffer, &components, &node);
  if (status != 0) return status;
  Listing listing;
  status = List(conn, reinterpret_cast<_tagDTBPATH_HDR*>(buffer), &listing);
  if (status == 0) *entries = listing.entries;
  return status;
}

// Uses id as a cursor: it starts at the node's object and moves to each component found or added,
// so components must run from the host downwards. Objects added before a failure are not removed
// here.
uint32_t PeerScanAddToCatalog(uint64_t conn, uint64_t view,
                              const std::vector<PeerScanEntry>& components, _tagGuid* id) {
  std::string node;
  uint32_t status = PeerNode(conn, &node, id);
  for (size_t i = 0; status == 0 && i < components.size(); ++i) {
    const PeerScanEntry& entry = components[i];
    // A copy, because EntAddObject is given the parent's id and writes the new one through id.
    const _tagGuid parent = *id;
    _tagDTBOBJECT child = {};
    status = FindCatalogChild(view, parent, entry.name, &child);
    if (status == 0) {
      *id = child.objectId;
      continue;
    }
    // Only 64, no such child, leads to adding; another status ends the walk and is returned.
    if (status != 64) break;
    if (entry.name.size() >= DTB_OBJECT_NAME_SIZE) return 36;
    _tagDTBOBJECT record = {};
    record.classId = entry.classId;
    record.subClassId = entry.subClassId;
    memcpy(record.name, entry.name.c_str(), entry.name.size() + 1);
    status = EntAddObject(view, &parent, 0, &record, id);
  }
  return status;
}

int PeerScanCommand(const std::vector<std::string>& words) {
  if (words.size() != 3) {
    fprintf(stderr, "usage: ktspeer scan HOST[:PORT] PATH [-section.key=value ...]\n");
    return 2;
  }
  uint64_t conn = 0;
  uint32_t status = PeerOpen(words[1].c_str(), &conn);
  if (status != 0) return Failed("connecting to " + words[1], status);
  const int code = Scan(conn, words[1], words[2]);
  // The connection is closed even after a failed scan. A failing close turns the exit code into 1,
  // whatever the scan returned.
  status = PeerClose(conn);
  return status != 0 ? Failed("closing the connection", status) : code;
}

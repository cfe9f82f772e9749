/*
 * Plays the cluster library from the "cluster:" sections of cluster.ini. OpenCluster reads the
 * node names into a record, ClusterOpenEnum copies them into an enumeration, and ClusterEnum hands
 * them out by index until ERROR_NO_MORE_ITEMS. Open handles stand in g_live, which the calls
 * consult under g_lock before they touch a record. The exported calls log themselves before any
 * check, so failed ones appear in cluster.calls too.
 */
#include "platform/cluster_api.h"

#include <strings.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/call_record.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {

struct HCLUSTER_RECORD {
  std::vector<std::string> nodes;
};
// Holds its own copy of the names, so an enumeration stays usable after its cluster is closed.
struct HCLUSENUM_RECORD {
  std::vector<std::string> names;
};

namespace {

std::mutex g_lock;
// Clusters and enumerations share this set, keyed by address.
std::set<void*> g_live;

// One line per call, as the shared volumes' calls are written.
void Record(const std::string& function, const std::string& argument) {
  std::ofstream(MachineRoot() + "/cluster.calls", std::ios::app)
      << function << ' ' << argument << '\n';
}

std::string Narrow(const char16_t* text) {
  std::string out;
  if (text) Utf16ToUtf8Text(text, &out);
  return out;
}

bool Nodes(const std::string& cluster, std::vector<std::string>* nodes) {
  // Told apart from an empty node list: a section with other keys but no nodes is a cluster that
  // opens without nodes. A section with no key lines is not found, as ReadIniLines returns nothing
  // for it.
  bool found = false;
  for (const IniLine& line : ReadIniLines(MachineRoot() + "/cluster.ini")) {
    // 8 is the length of "cluster:". The prefix must match exactly, while the cluster's name is
    // compared without regard to case.
    if (line.section.compare(0, 8, "cluster:") != 0 ||
        strcasecmp(line.section.c_str() + 8, cluster.c_str()) != 0)
      continue;
    found = true;
    if (line.key != "nodes") continue;
    std::istringstream in(line.value);
    // Empty parts are dropped, so "a,,b" gives two nodes, and further nodes lines add to the list.
    for (std::string node; std::getline(in, node, ',');)
      if (!node.empty()) nodes->push_back(node);
  }
  return found;
}

HCLUSTER_RECORD* OpenCluster(const char16_t* name) {
  std::lock_guard<std::mutex> held(g_lock);
  const std::string cluster = Narrow(name);
  Record("OpenCluster", cluster.empty() ? "-" : cluster);
  std::vector<std::string> nodes;
  if (cluster.empty() || !Nodes(cluster, &nodes)) {
    SetLastError(ERROR_CLUSTER_NOT_FOUND);
    return nullptr;
  }
  auto* opened = new HCLUSTER_RECORD{nodes};
  g_live.insert(opened);
  return opened;
}

BOOL CloseCluster(HCLUSTER_RECORD* cluster) {
  std::lock_guard<std::mutex> held(g_lock);
  Record("CloseCluster", "-");
  // Erased before the delete, so a null, unknown or already closed handle is refused without being
  // read.
  if (!g_live.erase(cluster)) return FALSE;
  delete cluster;
  return TRUE;
}

HCLUSENUM_RECORD* ClusterOpenEnum(HCLUSTER_RECORD* cluster, uint32_t types) {
  std::lock_guard<std::mutex> held(g_lock);
  Record("ClusterOpenEnum", std::to_string(types));
  if (!g_live.count(cluster)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* enumeration = new HCLUSENUM_RECORD;
  // Without the node bit the enumeration is valid but empty, and index 0 already gives
  // ERROR_NO_MORE_ITEMS.
  if (types & CLUSTER_ENUM_NODE) enumeration->names = cluster->nodes;
  g_live.insert(enumeration);
  return enumeration;
}

uint32_t ClusterEnum(HCLUSENUM_RECORD* enumeration, uint32_t index, uint32_t* type, char16_t* name,
                     uint32_t* length) {
  std::lock_guard<std::mutex> held(g_lock);
  Record("ClusterEnum", std::to_string(index));
  if (!g_live.count(enumeration) || !type || !length) return ERROR_INVALID_PARAMETER;
  if (index >= enumeration->names.size()) return ERROR_NO_MORE_ITEMS;
  const std::u16string wide = Utf8ToUtf16Text(enumeration->names[index]);
  // The length comes in as the buffer's size with room for the NUL and goes out without it:
  // "node1" needs 6 and reports 5, fitting or not. A caller that grows its buffer must add one.
  const bool fits = name && wide.size() + 1 <= *length;
  *length = uint32_t(wide.size());
  // Name and type are still untouched here, and the same index can be asked again.
  if (!fits) return ERROR_MORE_DATA;
  std::copy(wide.begin(), wide.end(), name);
  name[wide.size()] = u'\0';
  *type = CLUSTER_ENUM_NODE;
  return 0;
}

uint32_t ClusterCloseEnum(HCLUSENUM_RECORD* enumeration) {
  std::lock_guard<std::mutex> held(g_lock);
  Record("ClusterCloseEnum", "-");
  if (!g_live.erase(enumeration)) return ERROR_INVALID_HANDLE;
  delete enumeration;
  return 0;
}

// Takes functions of differing types; the pointer must be cast back to the same type before it is
// called.
template <typename F>
SystemExport Entry(const char* name, F* function) {
  return {name, reinterpret_cast<void*>(function)};
}

}  // namespace

SystemLibrary ClusterApiLibrary() {
  return {"clusapi.dll",
          {Entry("OpenCluster", &OpenCluster), Entry("CloseCluster", &CloseCluster),
           Entry("ClusterOpenEnum", &ClusterOpenEnum), Entry("ClusterEnum", &ClusterEnum),
           Entry("ClusterCloseEnum", &ClusterCloseEnum)},
          {}};
}

uint32_t ClusterApiLiveObjects() {
  std::lock_guard<std::mutex> held(g_lock);
  // Open clusters and open enumerations together; 0 once all are closed.
  return uint32_t(g_live.size());
}

}  // namespace platform

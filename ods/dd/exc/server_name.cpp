/*
 * Finds the name of the Exchange server to connect to and keeps it in the instance. A configured
 * name comes first, then a name from the ESE node tree that is a cluster with this computer as a
 * node, then a name in the tree equal to this computer's. The search works on a scratch instance
 * without holding Ex2ListLock, and the result is stored under the lock only if no name is there
 * yet. Later calls return at once with the stored name.
 */
#include "ods/dd/exc/server_name.h"

#include <cstring>
#include <string>

#include "ods/dd/exc/ese_calls.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/loaded_library.h"
#include "ods/dd/exc/result_mapping.h"
#include "ods/dd/exc/system_profile.h"
#include "platform/cluster_api.h"
#include "platform/host_error.h"
#include "platform/utf16_text.h"
#include "sup/core/machine_info.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

std::string ComputerName() {
  char name[256] = {};
  SvcGetLocalMachineName(sizeof(name), name);
  return name;
}

void StoreName(_tagEX2_INSTANCE* instance, const std::string& utf8) {
  Ex2SetWideField(instance->serverName, EX2_NAME_CHARS, platform::Utf8ToUtf16Text(utf8));
}

// Takes no lock itself; callers reading a shared instance hold Ex2ListLock.
std::string ServerName(const _tagEX2_INSTANCE* instance) {
  return Ex2Narrow(Ex2WideField(instance->serverName, EX2_NAME_CHARS).c_str());
}

// The root's children, as both lookups walk them; 64 for a tree they
// cannot walk.
uint32_t Children(const platform::ESE_NODE* tree, const platform::ESE_NODE** first) {
  // The tree must have a single root with at least one child: a missing tree, a second root or a
  // childless root gives 64.
  if (!tree || tree->next || !tree->children) return 64;
  *first = tree->children;
  return 0;
}

// clusapi's calls, bound for one lookup.
struct ClusterCalls {
  Ex2LoadedLibrary library{"clusapi.dll"};
  platform::OpenClusterFn open = nullptr;
  platform::CloseClusterFn close = nullptr;
  platform::ClusterOpenEnumFn openEnum = nullptr;
  platform::ClusterEnumFn enumerate = nullptr;
  platform::ClusterCloseEnumFn closeEnum = nullptr;
  // Stops at the first function that cannot be bound, so the pointers may be used only when this
  // returns true.
  bool Bind() {
    return library.Bind(&open, "OpenCluster") && library.Bind(&close, "CloseCluster") &&
           library.Bind(&openEnum, "ClusterOpenEnum") && library.Bind(&enumerate, "ClusterEnum") &&
           library.Bind(&closeEnum, "ClusterCloseEnum");
  }
};

// 0 when computer is a node of the cluster; a mapped Win32 failure, or 64.
uint32_t IsClusterNode(ClusterCalls& calls, const std::string& cluster,
                       const std::string& computer) {
  const std::u16string wide = platform::Utf8ToUtf16Text(cluster);
  platform::HCLUSTER_RECORD* opened = calls.open(wide.c_str());
  // The error is read straight away, before another call can replace it.
  if (!opened) return Ex2MapWin32Error(platform::GetLastError(), 64);
  Msg(EXCHANGE, "EX2: Enumerating cluster resource [%s]", cluster.c_str());
  // Starts as not found; a matching node is the only thing that sets it to 0.
  uint32_t status = 64;
  uint32_t error = 0;
  platform::HCLUSENUM_RECORD* nodes = calls.openEnum(opened, platform::CLUSTER_ENUM_NODE);
  if (!nodes) {
    error = platform::GetLastError();
  } else {
    // The enumeration has no count and runs until the call returns an error. It goes on after a
    // match, so the trace lists the nodes up to that point.
    for (uint32_t index = 0;; ++index) {
      char16_t name[EX2_NAME_CHARS] = {};
      // Set again on each round, because the call takes the buffer's size in it and gives the
      // name's length back.
      uint32_t length = EX2_NAME_CHARS;
      uint32_t type = 0;
      error = calls.enumerate(nodes, index, &type, name, &length);
      if (error) break;
      const std::string node = Ex2Narrow(name);
      Msg(EXCHANGE, "EX2:     Enumeration found node [%s]", node.c_str());
      if (Utf8icmp(node.c_str(), computer.c_str()) == 0) status = 0;
    }
    calls.closeEnum(nodes);
  }
  Msg(EXCHANGE, "EX2: Cluster enumeration ended with error [%lu]", error);
  calls.close(opened);
  // ERROR_NO_MORE_ITEMS is the normal end and leaves 64 in place. Another error is mapped, but
  // only when no node matched; a match found before the error still counts.
  if (status != 0 && error != 0 && error != ERROR_NO_MORE_ITEMS)
    status = Ex2MapWin32Error(error, 64);
  return status;
}

// Any status but 0 only makes the caller turn to LocalLookup, so no cluster, an absent library and
// no matching node all end the same way.
uint32_t ClusterLookup(_tagEX2_INSTANCE* instance, const platform::ESE_NODE* tree) {
  if (!instance->clusterAvailable) return 4;
  Msg(EXCHANGE, "EX2: Retrieving name of the Exchange Server from the Cluster");
  const platform::ESE_NODE* child = nullptr;
  if (uint32_t status = Children(tree, &child)) return status;
  ClusterCalls calls;
  if (!calls.Bind()) return 4;
  const std::string computer = ComputerName();
  for (; child; child = child->next) {
    // The names are expected directly below the root; a deeper tree is not searched.
    if (child->children) return 64;
    const std::string name = Ex2Narrow(child->name);
    Msg(EXCHANGE, "EX2: Checking owner of cluster resource [%s]", name.c_str());
    // A child that is no cluster, or cannot be opened as one, counts as no match and the next
    // child is tried.
    if (IsClusterNode(calls, name, computer) == 0) {
      StoreName(instance, name);
      return 0;
    }
  }
  return 64;
}

// Compares without case but stores the tree's spelling of the name, not the computer's own.
uint32_t LocalLookup(_tagEX2_INSTANCE* instance, const platform::ESE_NODE* tree) {
  Msg(EXCHANGE, "EX2: Retrieving name of the local Exchange node");
  const platform::ESE_NODE* child = nullptr;
  if (uint32_t status = Children(tree, &child)) return status;
  const std::string computer = ComputerName();
  for (; child; child = child->next) {
    if (child->children) return 64;
    const std::string name = Ex2Narrow(child->name);
    if (Utf8icmp(name.c_str(), computer.c_str()) == 0) {
      StoreName(instance, name);
      return 0;
    }
  }
  return 64;
}

}  // namespace

uint32_t Ex2DetermineServerName(_tagEX2_INSTANCE* instance) {
  {
    // Held just for this look; the queries that follow can take long and run without it.
    std::lock_guard<std::mutex> held(Ex2ListLock());
    if (instance->serverName[0]) return 0;
  }
  platform::ESE_NODE* tree = nullptr;
  // Asked even when a name is configured, so an information store that is not running is reported
  // here in any case.
  const uint32_t result = Ex2GetNodes(&tree);
  if (result == platform::ESE_NOT_RUNNING) {
    Msg(EXCHANGE, "EX2: Exchange Information Store service may not be active.");
    return 3129;
  }
  if (result != 0) {
    Msg(EXCHANGE, "EX2: HrESEBackupRestoreGetNodes returned error [0x%x]", result);
    return 3130;
  }
  const std::string configured = Ex2ConfiguredString("Exchange Server", "servername");
  Msg(EXCHANGE, "EX2: SERVERNAME value for the Exchange Server from Config file is [%s]",
      configured.c_str());
  uint32_t status = 0;
  // The lookups write to this local copy, so other threads never see a half-made name.
  // ClusterLookup reads clusterAvailable from it, which is why that field is carried over.
  _tagEX2_INSTANCE found{};
  found.clusterAvailable = instance->clusterAvailable;
  if (!configured.empty()) {
    StoreName(&found, configured);
  } else if (ClusterLookup(&found, tree) != 0) {
    // Only this last lookup sets status; a failure of the cluster lookup is not reported when the
    // local one succeeds.
    status = LocalLookup(&found, tree);
    if (status != 0)
      Msg(EXCHANGE, "EX2: Failed to find the local machine in the BackupNodeTree [%lu]", status);
  }
  // Comes after both lookups, which walk the tree, and before the return on failure, so the tree
  // is freed either way. The chosen name is already in found.
  Ex2Ese().freeNodes(tree);
  if (status != 0) return status;
  std::lock_guard<std::mutex> held(Ex2ListLock());
  // Another thread may have stored a name while the lock was free. The first one stays, so that
  // callers do not see the name change.
  if (!instance->serverName[0])
    memcpy(instance->serverName, found.serverName, sizeof(found.serverName));
  Msg(EXCHANGE, "EX2: Exchange Server name to connect [%s]", ServerName(instance).c_str());
  return 0;
}

void Ex2ServerNameUtf8(const _tagEX2_INSTANCE* instance, char* out, uint32_t size) {
  std::string name;
  {
    std::lock_guard<std::mutex> held(Ex2ListLock());
    // The name is copied under the lock and formatted after it is released.
    name = ServerName(instance);
  }
  // A name that does not fit is cut to size - 1 bytes and still ends with a zero.
  snprintf(out, size, "%s", name.c_str());
}

// out must have room for the whole serverName field, as the callers' arrays of EX2_NAME_CHARS
// have, because the full field is copied whatever the name's length. On failure out is left
// untouched.
uint32_t Ex2CopyServerName(_tagEX2_INSTANCE* instance, char16_t* out) {
  if (uint32_t status = Ex2DetermineServerName(instance)) return status;
  // Taken only now, because Ex2DetermineServerName takes the same lock itself.
  std::lock_guard<std::mutex> held(Ex2ListLock());
  memcpy(out, instance->serverName, sizeof(instance->serverName));
  return 0;
}

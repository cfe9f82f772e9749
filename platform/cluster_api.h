// The cluster API ("clusapi.dll"): clusters and their nodes, from the
// machine root's "cluster.ini" (which also scripts the shared volumes of
// platform/cluster_volumes.h):
//
//   [cluster:NAME]   nodes=NODE1,NODE2   the cluster's nodes, in order
//
// A name without a section is no cluster this machine reaches: OpenCluster
// fails with ERROR_CLUSTER_NOT_FOUND.
// Every call is recorded as "<function> <argument>" in "cluster.calls".
// `[libraries] clusapi.dll=absent` takes the library away. Safe from any
// thread.
#pragma once

#include <cstdint>

#include "platform/module_library.h"

namespace platform {

enum : uint32_t {
  CLUSTER_ENUM_NODE = 0x1,
  ERROR_CLUSTER_NOT_FOUND = 5035,
};

struct HCLUSTER_RECORD;
struct HCLUSENUM_RECORD;

typedef HCLUSTER_RECORD* (*OpenClusterFn)(const char16_t* name);
typedef BOOL (*CloseClusterFn)(HCLUSTER_RECORD* cluster);
typedef HCLUSENUM_RECORD* (*ClusterOpenEnumFn)(HCLUSTER_RECORD* cluster, uint32_t types);
// 0, ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA when the name does
// not fit (*length: characters without the NUL, in and out).
typedef uint32_t (*ClusterEnumFn)(HCLUSENUM_RECORD* enumeration, uint32_t index, uint32_t* type,
                                  char16_t* name, uint32_t* length);
typedef uint32_t (*ClusterCloseEnumFn)(HCLUSENUM_RECORD* enumeration);

// The set of "clusapi.dll" (platform/system_libraries.h).
SystemLibrary ClusterApiLibrary();

// Clusters and enumerations open now, for tests.
uint32_t ClusterApiLiveObjects();

}  // namespace platform

// "ktspeer backup HOST[:PORT] PATH" of an object the agent streams whole
// (a path whose first name the node lists with class 1601, an Exchange
// storage-group container): the object is added to the catalog from its
// scan, a backup job selects it, its host tasks run their phases, and the
// object is read through an object stream in mode 1 with 32 buffers. The
// open flags are 0x10 for --incremental, 0x20 for --differential and 0x40
// for --copy. The store DIR gets ods/KEY.attributes and ods/KEY.data: the
// attribute stream (logical 0) and the data (logical 1) in offset order,
// each written whole or not at all (docs/peer_store.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peer/peer_catalog.h"
#include "peer/peer_scan.h"

namespace DTB {
class YEntContext;
}

struct PeerGroupBackupOptions {
  std::string target, path, store;
  uint32_t openFlags = 0;  // 0x10, 0x20 or 0x40
  uint32_t jobMode = 0;    // the job's backup level word (0x400, 0x800)
};

// Where a streamed object stands: its scan components (for the catalog),
// its display path and its key in the store.
struct PeerStreamedPlace {
  std::vector<PeerScanEntry> components;
  std::string display;
  std::string key;
};
// False when the path does not resolve (the scan says why).
bool PeerStreamedObjectPlace(uint64_t conn, const std::string& path, PeerStreamedPlace* place);

// A logged-in session with the streamed object at path resolved, for
// PeerTaskSession's body; what + path names a thrown failure.
using PeerStreamedBody =
    std::function<int(const PeerCatalog&, const DTB::YEntContext&, const PeerStreamedPlace&)>;
int PeerStreamedObjectSession(const std::string& target, const std::string& path,
                              const std::string& what, const PeerStreamedBody& body);
// Adds the object to the session's catalog, as a job selects it; 0, or 1
// after the failure is printed.
int PeerStreamedObjectAdd(const PeerCatalog& catalog, const DTB::YEntContext& context,
                          const PeerStreamedPlace& place, const std::string& path);

// Whether the first name of path is one the node lists with class 1601;
// false when the agent cannot be asked.
bool PeerIsStreamedObject(const std::string& target, const std::string& path);
// The exit code: 0 when the stream ended and both files are stored.
int PeerGroupBackup(const PeerGroupBackupOptions& options);

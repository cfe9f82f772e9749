// "ktspeer scan HOST[:PORT] PATH": the entries the agent's object data
// stream service lists below a path that starts at the agent's host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sup/core/sup_types.h"

// One entry of a listing.
struct PeerScanEntry {
  std::string name;
  uint32_t classId;
  uint32_t subClassId;
  uint32_t flags;
  uint32_t storedWord;
  uint32_t nameType;
  uint64_t size = 0;
  uint32_t information = 0;  // other-info word 1, the word of its configuration page
};

// The words after the options, "scan" first; the exit code.
int PeerScanCommand(const std::vector<std::string>& words);
// The catalog path of the "/"-separated names below the agent's host, as
// the backup server builds it: the host component (class 1027, the
// agent's node name), then each name with the class and sub class its
// parent's listing gives it, into buffer (DTB_PATH_BUFFER_SIZE bytes).
// components gets the names' entries, node the node name. 64 for a name
// that is not listed; on failure the step is printed. With a catalog view
// a name the agent does not list is taken, class and all, from the
// catalog's object of that name below the names before it (one a backup
// added and the agent no longer has, as a restore brings back); 64 when
// the catalog lacks it too.
uint32_t PeerScanResolve(uint64_t conn, const std::string& text, uint8_t* buffer,
                         std::vector<PeerScanEntry>* components, std::string* node,
                         uint64_t view = 0);
// The entries the agent lists below the "/"-separated names; 64 for a
// name that is not listed.
uint32_t PeerScanList(uint64_t conn, const std::string& text, std::vector<PeerScanEntry>* entries);
// Each of the components (PeerScanResolve's) that the catalog does not
// hold yet below the agent's host is added in the view with the class and
// sub class the scan gave it, as the later loading by scan would; id gets
// the last one's object id.
uint32_t PeerScanAddToCatalog(uint64_t conn, uint64_t view,
                              const std::vector<PeerScanEntry>& components, _tagGuid* id);

// The test peer's catalog jobs: a backup or restore job built on a
// logged-in catalog session, its paths selected and written into the job's
// open view, then the job object id and every selection point read back
// printed. The host tasks are left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer/peer_catalog.h"

// kind is "backup" or "restore"; each path is a display path. On failure
// the status, with *what naming the step (the printed lines before it
// stay).
uint32_t PeerJob(const PeerCatalog& catalog, const std::string& kind,
                 const std::vector<std::string>& paths, std::string* what);

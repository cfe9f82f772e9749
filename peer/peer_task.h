// "ktspeer task HOST[:PORT] [--restore]": a job's task on the agent's
// object data stream service, run through its phases and released. The
// steps are shared with "ktspeer vam", which runs data commands between
// the phases.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peer/peer_catalog.h"

namespace DTB {
class YEntContext;
}

// A job's task as the backup server makes it.
struct PeerTask {
  std::string name;
  _tagGuid job = {};
  uint64_t view = 0;        // the catalog view the job was added in
  uint64_t opened = 0;      // the job's open view
  uint64_t connection = 0;  // the catalog context's connection to the agent
  uint64_t task = 0;
};

// The words after the options, "task" first; the exit code.
int PeerTaskCommand(const std::vector<std::string>& words);
// Adds a job object named prefix + the process id with its settings,
// opens it for its server view and allocates a task for it. On failure
// the status is printed and returned; nothing is left open.
uint32_t PeerTaskAllocate(const PeerCatalog& catalog, const std::string& prefix, PeerTask* task);
// Sends one phase (ODS_PHASE_*) and prints its status.
uint32_t PeerTaskPhase(const PeerTask& task, uint32_t phase);
// Releases the task and closes the job's view; the release's status.
uint32_t PeerTaskRelease(PeerTask* task);
// Logs in as the default user with the configured default password.
uint32_t PeerTaskLogin(const std::string& target, PeerCatalog* catalog);
// Logs in, runs body with the catalog and its context and closes the
// session whatever body does; an error body throws is printed as "WHAT
// failed" with its status and summary. The exit code: body's, else 1.
int PeerTaskSession(const std::string& target, const std::string& what,
                    const std::function<int(const PeerCatalog&, const DTB::YEntContext&)>& body);

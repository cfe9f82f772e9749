// "ktspeer scan HOST[:PORT] PATH": the entries the agent's object data
// stream service lists below a path that starts at the agent's host.
#pragma once

#include <string>
#include <vector>

// The words after the options, "scan" first; the exit code.
int PeerScanCommand(const std::vector<std::string>& words);

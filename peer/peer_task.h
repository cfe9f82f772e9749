// "ktspeer task HOST[:PORT] [--restore]": a job's task on the agent's
// object data stream service, run through its phases and released.
#pragma once

#include <string>
#include <vector>

// The words after the options, "task" first; the exit code.
int PeerTaskCommand(const std::vector<std::string>& words);

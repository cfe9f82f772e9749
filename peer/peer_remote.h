// The test peer's commands that act on the agent for a catalog user: a
// shell command (exec), a WMI sample (wmi) and the system event logs
// (eventlog). Each logs in as "catalog login" does and sends the login's
// ticket, or with --ticket W0,W1,W2,W3 words of its choosing.
#pragma once

#include <string>
#include <vector>

namespace peer {

// words: "exec"|"wmi"|"eventlog" and their arguments. The exit code.
int PeerRemoteCommand(const std::vector<std::string>& words);
// The usage lines of these commands.
const char* PeerRemoteUsage();

}  // namespace peer

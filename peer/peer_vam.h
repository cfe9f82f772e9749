// "ktspeer vam HOST[:PORT] PATH [--restore]": the volume agent's data
// commands as the backup server sends them, for the object at PATH below
// the agent's host, inside a job's task.
#pragma once

#include <string>
#include <vector>

// The words after the options, "vam" first; the exit code.
int PeerVamCommand(const std::vector<std::string>& words);

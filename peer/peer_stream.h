// "ktspeer stream HOST[:PORT] PATH --save FILE | --send FILE": one catalog
// object's data through an object stream of the class layer. A backup job
// (or, with --send, a restore job) selects PATH, its host tasks are
// allocated and begun, and the object is opened with the default buffer
// count. --save writes every data buffer's payload to FILE in arrival
// order, a line per buffer, then each physical stream's byte count and MD5
// (the attribute stream left out of both); --send writes an attribute
// stream the service's write open accepts, then FILE in 1 MiB buffers of
// logical stream 1, and closes with flags 1.
#pragma once

#include <string>
#include <vector>

// The words after the options, "stream" first; the exit code.
int PeerStreamCommand(const std::vector<std::string>& words);

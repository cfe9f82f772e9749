// "ktspeer restore HOST[:PORT] PATH [--store DIR] [--no-finalize]" of an
// object the agent streams whole (a path whose first name the node lists
// with class 1601): the store's ods/KEY.attributes and ods/KEY.data go
// back through a restore job whose host tasks run their phases, as one
// object stream in mode 3: the attributes as logical stream 0, then the
// data as logical stream 1 in 1 MiB buffers with their offsets. The close
// status is printed. --no-finalize sets 0x1000000 in the open flags.
#pragma once

#include <cstdint>
#include <string>

struct PeerGroupRestoreOptions {
  std::string target, path, store;
  uint32_t openFlags = 0;
};

// The exit code: 0 when the object closed with status 0; 1 when the store
// lacks the pair (before any job is made) or the restore failed.
int PeerGroupRestore(const PeerGroupRestoreOptions& options);

// A writer's file specification as far as the cluster manager needs it: a
// file descriptor that can look its volume up again once a cluster volume
// is mounted under a new path.
#pragma once

#include "sup++/filter/y_file_descriptor.h"

class YVssFileDescriptor : public TQ::YFileDescriptor {
 public:
  using TQ::YFileDescriptor::YFileDescriptor;

  // Re-resolves the volume, its GUID path and the mount path of the path.
  void UpdateAfterVolumeChange() {
    Initialize(GetPath(), GetFileSpec(), IsRecursive(), IsReport());
  }
};

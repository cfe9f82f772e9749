// The snapshot manager as far as the root container needs it: listing
// writers prepares nothing yet.
#pragma once

class YVssManager {
 public:
  YVssManager() {}
  void InitializeForListing() {}
};

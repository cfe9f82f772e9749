// The snapshot manager's writer listing until it is built: nothing is
// gathered for a listing.
#include "ods++/server/vam/vss/vss_manager.h"

void YVssManager::InitializeForListing() {}

// Scans: the scan control command and the release walks of stop, shutdown
// and lost connections.
#pragma once

#include <cstdint>

// Every scan, or those the connection owns (connection 0: all); an open
// driver scan is closed first.
void PrvReleaseAllScans(uint64_t connection);

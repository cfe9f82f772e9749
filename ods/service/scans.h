// Scans: the scan control command and the release walks of stop, shutdown
// and lost connections.
#pragma once

#include <cstdint>

// Every scan, or those the connection owns (connection 0: all); an open
// driver scan is closed first. A scan that a command is reading is freed
// by that command when it ends.
void PrvReleaseAllScans(uint64_t connection);
// Waits until the scans left to their commands are freed, so that the
// class drivers can be stopped.
void PrvWaitForScanReleases();

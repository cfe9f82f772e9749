// The module's driver, which every error the volume agent raises names so
// that the driver maps the snapshot service's result codes (and gives
// their texts). Null while the module has no driver.
#pragma once

namespace TQ {
class YDriver;
}

const TQ::YDriver* VamDriver();
// Set by the driver's construction, cleared by its destruction.
void SetVamDriver(const TQ::YDriver* driver);

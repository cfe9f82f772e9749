/*
 * Each Detect hands CheckVersion a test of the OS version, major number in the high byte: 0x502 is
 * 5.2.
 */
#include "ods++/server/vam/core/win/yv60driver.h"

#include "sup/core/os_version.h"

void YV60Driver::Detect() { CheckVersion(SvcGetOSVersion() >= 0x600, "YV60Driver::Detect"); }

void YV52Driver::Detect() { CheckVersion(SvcGetOSVersion() == 0x502, "YV52Driver::Detect"); }

void YV51Driver::Detect() { CheckVersion(SvcGetOSVersion() == 0x501, "YV51Driver::Detect"); }

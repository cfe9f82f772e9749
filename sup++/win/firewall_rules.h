// Letting an application through the Windows firewall and taking it out
// again. From Windows 6.0 on an application gets two rules named by the
// caller (inbound TCP on the agent's port, outbound TCP), grouped under the
// product name; before 6.0 it is an authorized application of the current
// profile.
//
// COM must be initialised on the calling thread. A firewall object that
// cannot be made throws (SUP_EXC, the HRESULT, COM). From 6.0 on, a failing
// step of an add, and a failing count or removal, are traced at CRITICAL
// and end the call quietly; reading the rules for a removal throws
// (CRITICAL, HRESULT, COM). Before 6.0 a stopped firewall service is traced
// ("Windows Firewall service not running") and changes nothing; any other
// failure throws (CRITICAL, HRESULT, COM).
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {
namespace YWinUtil {

void AddApplicationFirewallRule(const YString& path, const YString& name);
// From 6.0 on every rule named text; before, the authorized application
// whose image file name is text.
void RemoveApplicationFirewallRule(const YString& text);

}  // namespace YWinUtil
}  // namespace TQ

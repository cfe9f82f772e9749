/*
 * Adds and removes firewall entries for an application, choosing by Windows version between two
 * COM interfaces. From 6.0 on the V6 functions work on the rule collection of INetFwPolicy2;
 * before that the V5 functions work on the authorized applications that CurrentApplications gets
 * from INetFwMgr. HRESULTs go through Check, which turns a failure into a YError. The V6 functions
 * catch that error once they work on the rules, while the V5 functions let it reach the caller.
 */
#include "sup++/win/firewall_rules.h"

#include <string>

#include "platform/firewall.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_com_ptr.h"
#include "sup++/win/y_com_text.h"
#include "sup++/win/y_win_com_instance.h"
#include "sup/core/brand.h"
#include "sup/core/os_version.h"
#include "sup/text/formatter.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

// The four specialisations name the interfaces that this code creates through YWinComInstance.
// They must stand before the first use of those templates, or the compiler would already have
// instantiated the general form.
template <>
struct TQ::YComInterfaceName<platform::INetFwPolicy2> {
  static const char* Name() { return "INetFwPolicy2"; }
};
template <>
struct TQ::YComInterfaceName<platform::INetFwRule> {
  static const char* Name() { return "INetFwRule"; }
};
template <>
struct TQ::YComInterfaceName<platform::INetFwMgr> {
  static const char* Name() { return "INetFwMgr"; }
};
template <>
struct TQ::YComInterfaceName<platform::INetFwAuthorizedApplication> {
  static const char* Name() { return "INetFwAuthorizedApplication"; }
};

namespace TQ {
namespace YWinUtil {

namespace {

using platform::HRESULT;

const char kSource[] = "sup++\\win\\YWinUtil";
// Message numbers for SvcGetMessagePtr, whose texts serve as formats in Description.
const uint32_t kInboundDescription = 0x28005E;
const uint32_t kOutboundDescription = 0x28005F;
const uint32_t kDescriptionBytes = 256;
const int32_t kTcp = 6;
const int32_t kAllProfiles = 0x7FFFFFFF;
const int32_t kAllow = 1;
const int32_t kInbound = 1;
const int32_t kOutbound = 2;

// Throws (CRITICAL, the HRESULT, COM) for a failed call, traced first.
void Check(HRESULT result, uint32_t line, const char* function) {
  // An HRESULT is a failure when its top bit is set, which makes it negative; success codes such
  // as S_FALSE (1) pass. The cast keeps the bits, so the error holds the usual 0x8... value.
  if (result < 0) YRaise(CRITICAL, uint32_t(result), YERROR_KIND_COM, line, kSource, function);
}

// Adds one rule of the pair; throws what fails.
void AddRule(platform::INetFwRules* rules, const YString& path, const YString& name,
             const YString& description, const char* ports, int32_t direction) {
  const char function[] = "TQ::YWinUtil::AddApplicationFirewallRule_V6";
  YWinComInstance<platform::INetFwRule> rule(platform::CLSID_NetFwRule, platform::IID_INetFwRule);
  const YString grouping = SvcGetOEMDataEx()->productName;
  Check(rule->put_Name(YComText(name).Get()), __LINE__, function);
  Check(rule->put_Description(YComText(description).Get()), __LINE__, function);
  Check(rule->put_ApplicationName(YComText(path).Get()), __LINE__, function);
  // The protocol has to be set before the ports, since Windows accepts local ports only on a rule
  // whose protocol has them.
  Check(rule->put_Protocol(kTcp), __LINE__, function);
  // Null ports, as for the outbound rule, leave the port property untouched, so the rule is not
  // limited to a local port.
  if (ports) Check(rule->put_LocalPorts(YComText(ports).Get()), __LINE__, function);
  Check(rule->put_Grouping(YComText(grouping).Get()), __LINE__, function);
  Check(rule->put_Profiles(kAllProfiles), __LINE__, function);
  Check(rule->put_Action(kAllow), __LINE__, function);
  Check(rule->put_Enabled(platform::VARIANT_TRUE), __LINE__, function);
  Check(rule->put_Direction(direction), __LINE__, function);
  // The rule joins the collection only here, so a property that fails earlier leaves no
  // half-filled rule behind.
  Check(rules->Add(rule), __LINE__, function);
}

YString Description(uint32_t message, const YString& name, const std::string& port) {
  char text[kDescriptionBytes] = {};
  // The name is the first format argument and the port the second. The outbound text is given the
  // port too, although its rule sets none.
  Txtsnprintf(text, sizeof text, SvcGetMessagePtr(message), name.c_str(), port.c_str());
  return text;
}

void AddApplicationFirewallRule_V6(const YString& path, const YString& name) {
  // Made outside the try block, so a firewall object that cannot be created still throws to the
  // caller.
  YWinComInstance<platform::INetFwPolicy2> policy(platform::CLSID_NetFwPolicy2,
                                                  platform::IID_INetFwPolicy2);
  const std::string port = std::to_string(SvcGetOEMDataEx()->agentPort);
  try {
    YComPtr<platform::INetFwRules> rules;
    Check(policy->get_Rules(&rules), __LINE__, "TQ::YWinUtil::AddApplicationFirewallRule_V6");
    // A failing inbound rule leaves the outbound one untried.
    AddRule(rules, path, name, Description(kInboundDescription, name, port), port.c_str(),
            kInbound);
    AddRule(rules, path, name, Description(kOutboundDescription, name, port), nullptr, kOutbound);
  } catch (const YError&) {
    // Traced where it was raised; the firewall is left as far as it got.
  }
}

void RemoveApplicationFirewallRule_V6(const YString& text) {
  const char function[] = "TQ::YWinUtil::RemoveApplicationFirewallRule_V6";
  YWinComInstance<platform::INetFwPolicy2> policy(platform::CLSID_NetFwPolicy2,
                                                  platform::IID_INetFwPolicy2);
  YComPtr<platform::INetFwRules> rules;
  // Also outside the try block: a collection that cannot be read is reported, whereas errors in
  // the loop below end it quietly.
  Check(policy->get_Rules(&rules), __LINE__, function);
  const YComText name(text);
  try {
    // Remove takes one rule of the name per call.
    for (;;) {
      // The count tells when no rule of the name is left, as removing an absent name is no error.
      // With 12 rules, two of them so named, the rounds see 12 to 11, 11 to 10 and 10 to 10, and
      // the third ends the loop.
      int32_t before = 0, after = 0;
      Check(rules->get_Count(&before), __LINE__, function);
      Check(rules->Remove(name.Get()), __LINE__, function);
      Check(rules->get_Count(&after), __LINE__, function);
      if (after == before) break;
    }
  } catch (const YError&) {
    // Traced where it was raised.
  }
}

// The authorized applications of the current profile; null when the
// firewall service is not running.
YComPtr<platform::INetFwAuthorizedApplications> CurrentApplications(const char* function) {
  YWinComInstance<platform::INetFwMgr> manager(platform::CLSID_NetFwMgr, platform::IID_INetFwMgr);
  YComPtr<platform::INetFwPolicy> policy;
  Check(manager->get_LocalPolicy(&policy), __LINE__, function);
  YComPtr<platform::INetFwProfile> profile;
  const HRESULT result = policy->get_CurrentProfile(&profile);
  YComPtr<platform::INetFwAuthorizedApplications> applications;
  // Compared before Check sees the result, so a stopped service gives a null list, which both
  // callers test, and not an exception.
  if (result == platform::kFirewallServiceStopped) {
    Msg(CRITICAL, "Windows Firewall service not running");
    return applications;
  }
  Check(result, __LINE__, function);
  Check(profile->get_AuthorizedApplications(&applications), __LINE__, function);
  return applications;
}

void AddApplicationFirewallRule_V5(const YString& path, const YString& name) {
  const char function[] = "TQ::YWinUtil::AddApplicationFirewallRule_V5";
  YComPtr<platform::INetFwAuthorizedApplications> applications = CurrentApplications(function);
  if (!applications) return;
  YWinComInstance<platform::INetFwAuthorizedApplication> application(
      platform::CLSID_NetFwAuthorizedApplication, platform::IID_INetFwAuthorizedApplication);
  Check(application->put_Name(YComText(name).Get()), __LINE__, function);
  Check(application->put_ProcessImageFileName(YComText(path).Get()), __LINE__, function);
  // The entry is added after both properties are set; an error in any of these steps leaves the
  // function as a YError.
  Check(applications->Add(application), __LINE__, function);
}

void RemoveApplicationFirewallRule_V5(const YString& text) {
  const char function[] = "TQ::YWinUtil::RemoveApplicationFirewallRule_V5";
  YComPtr<platform::INetFwAuthorizedApplications> applications = CurrentApplications(function);
  if (!applications) return;
  Check(applications->Remove(YComText(text).Get()), __LINE__, function);
}

}  // namespace

void AddApplicationFirewallRule(const YString& path, const YString& name) {
  // The major version sits above the low byte: 6.0 is 0x600, so 0x601 takes the rule collection
  // and 0x502 the authorized applications.
  if (SvcGetOSVersion() >= 0x600)
    AddApplicationFirewallRule_V6(path, name);
  else
    AddApplicationFirewallRule_V5(path, name);
}

void RemoveApplicationFirewallRule(const YString& text) {
  if (SvcGetOSVersion() >= 0x600)
    RemoveApplicationFirewallRule_V6(text);
  else
    RemoveApplicationFirewallRule_V5(text);
}

}  // namespace YWinUtil
}  // namespace TQ

// The Windows Firewall of the emulated machine, served through
// CoCreateInstance: the firewall policy with its rules (Windows 6.0 and
// later) and the firewall manager with the authorized applications of the
// current profile (earlier Windows), both over one rule store.
//
// The store is "firewall.rules" in the machine root, one record a line in
// the order they were added, fields separated by tabs:
//
//   rule  Name=..  Description=..  ApplicationName=..  Protocol=6
//         LocalPorts=5120  Grouping=..  Profiles=2147483647  Action=1
//         Enabled=1  Direction=1          (properties never set are left out)
//   application  Name=..  ProcessImageFileName=..  Enabled=1
//
// Tabs and line breaks in texts are stored as blanks. Rules::Remove takes
// out the first rule of the name (names without case); an authorized
// application added again for the same image file (without case) replaces
// the old record, and removing one that is not there succeeds.
//
// "firewall.ini" in the machine root scripts failures: in section [fail],
// a method name with the HRESULT it gives ("get_CurrentProfile=0x800706D9"
// for a stopped firewall service, "Add=0x80070005" for every Add).
// Safe from any thread of one process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com.h"

namespace platform {

constexpr GUID CLSID_NetFwMgr = {
    0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
constexpr GUID IID_INetFwMgr = {
    0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
constexpr GUID CLSID_NetFwAuthorizedApplication = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
constexpr GUID IID_INetFwAuthorizedApplication = {
    0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};
constexpr GUID CLSID_NetFwPolicy2 = {
    0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
constexpr GUID IID_INetFwPolicy2 = {
    0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
constexpr GUID CLSID_NetFwRule = {
    0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
constexpr GUID IID_INetFwRule = {
    0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};

// The firewall service is not running (EPT_S_NOT_REGISTERED).
constexpr HRESULT kFirewallServiceStopped = HRESULT(0x800706D9);

typedef int16_t VARIANT_BOOL;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// One rule; its properties are set before INetFwRules::Add.
class INetFwRule : public IUnknown {
 public:
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT put_Description(BSTR description) = 0;
  virtual HRESULT put_ApplicationName(BSTR path) = 0;
  virtual HRESULT put_Protocol(int32_t protocol) = 0;
  virtual HRESULT put_LocalPorts(BSTR ports) = 0;
  virtual HRESULT put_Grouping(BSTR grouping) = 0;
  virtual HRESULT put_Profiles(int32_t profiles) = 0;
  virtual HRESULT put_Action(int32_t action) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT put_Direction(int32_t direction) = 0;
};

class INetFwRules : public IUnknown {
 public:
  virtual HRESULT get_Count(int32_t* count) = 0;
  // E_INVALIDARG for a rule this firewall did not make.
  virtual HRESULT Add(INetFwRule* rule) = 0;
  virtual HRESULT Remove(BSTR name) = 0;
};

class INetFwPolicy2 : public IUnknown {
 public:
  virtual HRESULT get_Rules(INetFwRules** rules) = 0;
};

class INetFwAuthorizedApplication : public IUnknown {
 public:
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT put_ProcessImageFileName(BSTR path) = 0;
};

class INetFwAuthorizedApplications : public IUnknown {
 public:
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Add(INetFwAuthorizedApplication* application) = 0;
  virtual HRESULT Remove(BSTR imageFileName) = 0;
};

class INetFwProfile : public IUnknown {
 public:
  virtual HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** applications) = 0;
};

class INetFwPolicy : public IUnknown {
 public:
  virtual HRESULT get_CurrentProfile(INetFwProfile** profile) = 0;
};

class INetFwMgr : public IUnknown {
 public:
  virtual HRESULT get_LocalPolicy(INetFwPolicy** policy) = 0;
};

// The store's records in order, each as its line (for tests).
std::vector<std::string> FirewallRecords();

}  // namespace platform

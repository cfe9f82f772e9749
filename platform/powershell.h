// Stand-in for the PowerShell engine that the managed-code module hosts:
// runspaces, pipelines of commands and the result objects they give, with
// the failures the .NET runtime reports as exceptions (an HRESULT and the
// exception's full text).
//
// The engine answers from "powershell.xml" in the machine root, read each
// time a runspace opens (a missing file: nothing installed, no rules):
//
//   <powershell>
//     <snapin name="Exchange.Management"/>          an installed snap-in
//     <endpoint uri="http://KTHOST.example.com/PowerShell"
//               shellUri="http://schemas.example.com/powershell"
//               user="EXAMPLE\admin" password="secret"/>
//         a remote endpoint (Kerberos only); without user it accepts only
//         the caller's own identity (no credential)
//     <rule command="Get-Database">                 the last command's name
//       <parameter name="-Identity" value="DB1"/>   optional: must be given
//                                                   (no value: present only)
//       <answer>                                    answers in turn, the
//         <object>                                  last one repeating
//           <member name="Name" type="System.String" value="DB1"/>
//           <member name="When" type="System.DateTime" ticks="630822816000000000"/>
//           <member name="Servers" type="System.String[]"><item>a</item></member>
//           <member name="Empty" type="System.Object"/>          null
//           <member name="Dump" memberType="Method" type="System.Object"/>
//         </object>
//       </answer>
//       <answer><exception hresult="0x80131509" text="full text"/></answer>
//     </rule>
//   </powershell>
//
// A pipeline is answered by the first rule that matches its last command
// (names without case, values exactly); a pipeline without a rule gives no
// objects. A rule's turn is the number of earlier pipelines in the record
// that it answered.
//
// Every runspace is recorded in "powershell.calls" in the machine root: a
// runspace line ("local" and the snap-in or "-"; or "remote", the URI, the
// shellUri and the user or "-"), then one line per command of its
// pipeline: the name, then tab-separated "name=value", a bare name for a
// switch, "true"/"false" for Booleans. A runspace that fails to open has
// its line only. Passwords are never recorded. Safe from several threads:
// one runspace's lines are written together.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum : uint32_t {
  PS_E_NULL_REFERENCE = 0x80004003,
  PS_E_SYSTEM = 0x80131501,
  PS_E_ARGUMENT_OUT_OF_RANGE = 0x80131502,
  PS_E_XML = 0x80131940,
};

// A .NET exception: its HRESULT and its text (type, message and stack).
class PsException : public std::exception {
 public:
  PsException(uint32_t hresult, std::string text) : m_hresult(hresult), m_text(std::move(text)) {}
  uint32_t HResult() const { return m_hresult; }
  const std::string& ToString() const { return m_text; }
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  uint32_t m_hresult;
  std::string m_text;
};

[[noreturn]] void PsThrowNullReference();
[[noreturn]] void PsThrowIndexOutOfRange();

// An element of a .NET collection by index: out of range throws as .NET.
template <typename T>
T& PsAt(std::vector<T>& items, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= items.size()) PsThrowIndexOutOfRange();
  return items[static_cast<size_t>(index)];
}
template <typename T>
const T& PsAt(const std::vector<T>& items, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= items.size()) PsThrowIndexOutOfRange();
  return items[static_cast<size_t>(index)];
}

// A member's value: null, a text, a date-time as ticks (100 ns since
// 0001-01-01) or an array of texts.
struct PsValue {
  enum Kind { NUL, TEXT, DATETIME, STRINGS };
  Kind kind = NUL;
  std::string text;
  uint64_t ticks = 0;
  std::vector<std::string> items;

  bool IsNull() const { return kind == NUL; }
  // As .NET's ToString renders it: the text; a date-time as
  // "M/d/yyyy h:mm:ss AM"; an array as its type name.
  std::string ToString() const;
};

struct PsMember {
  std::string name;
  std::string memberType = "Property";
  std::string typeNameOfValue;
  PsValue value;
};

struct PsObject {
  std::vector<PsMember> members;
  // The property of that name (without case); null when it has none.
  const PsMember* FindProperty(const std::string& name) const;
};

struct PsParameter {
  enum Kind { TEXT, SWITCH, BOOLEAN };
  std::string name;
  Kind kind = SWITCH;
  std::string text;
  bool flag = false;
};

struct PsCommand {
  std::string commandText;
  std::vector<PsParameter> parameters;
};

// A remote endpoint and how to authenticate there. The password is held
// only here and never written anywhere.
struct PsConnectionInfo {
  std::string uri;
  std::string shellUri;
  bool hasCredential = false;
  std::string user;
  std::u16string password;
  std::string authentication = "Default";
};

struct PsRunspaceSettings {
  bool remote = false;
  std::string snapIn;  // local only; empty: none
  PsConnectionInfo connection;
};

class PsRunspace {
 public:
  // Opens the runspace: reads the machine's engine description and checks
  // the snap-in, or the endpoint and the credential. Throws PsException
  // (PS_E_SYSTEM) when the snap-in is not installed, the endpoint is
  // unknown or refuses the credential; the runspace line is then recorded.
  explicit PsRunspace(const PsRunspaceSettings& settings);
  ~PsRunspace();
  PsRunspace(const PsRunspace&) = delete;
  PsRunspace& operator=(const PsRunspace&) = delete;

  // Records the runspace and its commands and answers the pipeline:
  // the objects of the rule's answer, or its exception thrown.
  std::vector<PsObject> Invoke(const std::vector<PsCommand>& commands);
  void Close() { m_open = false; }

 private:
  struct Description;

  PsRunspaceSettings m_settings;
  std::unique_ptr<Description> m_description;
  bool m_open;
};

}  // namespace platform

/*
 * Replays scripted answers for PowerShell pipelines. Opening a runspace loads the XML description
 * and checks the snap-in, or the endpoint and credential. Invoke turns the commands into record
 * lines, finds the first rule that fits the last command, counts in the record file how often that
 * rule answered before, appends its own lines and then returns or throws the answer for that turn.
 * The record is therefore both a log and the state that moves the answers on, so a change to its
 * line format must be made in the writing and the parsing functions together.
 */
#include "platform/powershell.h"

#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {

namespace {

const char kLogonFailure[] = "Logon failure: unknown user name or bad password.";

// One Execute's record and its turn count are one step.
std::mutex g_recordLock;

std::string ScriptPath() { return MachineRoot() + "/powershell.xml"; }
std::string RecordPath() { return MachineRoot() + "/powershell.calls"; }

bool SameText(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// A command as the record holds it: each argument a name with a value
// text, or a bare name (a switch).
struct Argument {
  std::string name;
  // Marks a switch in a command; in a rule it means that the name alone is enough.
  bool bare;
  std::string value;
};
struct RecordedCommand {
  std::string name;
  std::vector<Argument> arguments;
};

// Tabs and line ends would break the record's lines.
std::string RecordText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

// Texts are cleaned here, before matching, so a rule compares a value as the record holds it: a
// tab inside it counts as a blank.
RecordedCommand Recorded(const PsCommand& command) {
  RecordedCommand recorded{RecordText(command.commandText), {}};
  for (const PsParameter& p : command.parameters) {
    Argument argument{RecordText(p.name), p.kind == PsParameter::SWITCH, ""};
    if (p.kind == PsParameter::TEXT) argument.value = RecordText(p.text);
    if (p.kind == PsParameter::BOOLEAN) argument.value = p.flag ? "true" : "false";
    recorded.arguments.push_back(argument);
  }
  return recorded;
}

std::string CommandLine(const RecordedCommand& command) {
  std::string line = command.name;
  for (const Argument& a : command.arguments)
    line += "\t" + (a.bare ? a.name : a.name + "=" + a.value);
  return line;
}

// Reverses CommandLine. Only the first equals sign separates, so -Filter=a=b gives the name
// -Filter and the value a=b.
RecordedCommand ParseCommandLine(const std::string& line) {
  RecordedCommand command;
  std::istringstream in(line);
  std::getline(in, command.name, '\t');
  for (std::string field; std::getline(in, field, '\t');) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos)
      command.arguments.push_back({field, true, ""});
    else
      command.arguments.push_back({field.substr(0, eq), false, field.substr(eq + 1)});
  }
  return command;
}

// RunspaceLine replaces tabs in its texts, so a tab marks a command with arguments, even one whose
// name starts like a runspace line.
bool IsRunspaceLine(const std::string& line) {
  return line.find('\t') == std::string::npos &&
         (line.compare(0, 6, "local ") == 0 || line.compare(0, 7, "remote ") == 0);
}

std::string RunspaceLine(const PsRunspaceSettings& settings) {
  if (!settings.remote)
    return "local " + (settings.snapIn.empty() ? "-" : RecordText(settings.snapIn));
  const PsConnectionInfo& c = settings.connection;
  return "remote " + RecordText(c.uri) + " " + RecordText(c.shellUri) + " " +
         (c.hasCredential && !c.user.empty() ? RecordText(c.user) : "-");
}

// The caller must hold g_recordLock. The stream closes on return, so the lines are handed to the
// system before the lock is released.
void AppendRecord(const std::vector<std::string>& lines) {
  std::ofstream out(RecordPath(), std::ios::app);
  for (const std::string& line : lines) out << line << '\n';
}

// A string array without items is an empty array, not null. A date-time without ticks falls
// through to its value text, and a member with neither stays null.
PsValue ReadValue(const TiXmlElement* member, const std::string& type) {
  PsValue value;
  if (type == "System.String[]") {
    value.kind = PsValue::STRINGS;
    for (const TiXmlElement* item = member->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item"))
      value.items.push_back(item->GetText() ? item->GetText() : "");
  } else if (type == "System.DateTime" && member->Attribute("ticks")) {
    value.kind = PsValue::DATETIME;
    value.ticks = std::strtoull(member->Attribute("ticks"), nullptr, 10);
  } else if (member->Attribute("value")) {
    value.kind = PsValue::TEXT;
    value.text = member->Attribute("value");
  }
  return value;
}

}  // namespace

// Read once when the runspace opens and not changed afterwards, so edits to the XML file reach
// only runspaces opened later.
struct PsRunspace::Description {
  struct Endpoint {
    std::string uri, shellUri, user, password;
  };
  struct Answer {
    bool failure = false;
    uint32_t hresult = 0;
    std::string text;
    std::vector<PsObject> objects;
  };
  struct Rule {
    std::string command;
    std::vector<Argument> parameters;  // bare: only present
    std::vector<Answer> answers;
  };

  std::vector<std::string> snapIns;
  std::vector<Endpoint> endpoints;
  std::vector<Rule> rules;

  void Read();
  // The first rule for the command; -1 for none.
  int RuleFor(const RecordedCommand& command) const;
};

void PsRunspace::Description::Read() {
  TiXmlDocument document;
  // Probing first separates a missing file, which leaves the description empty, from one that
  // exists but cannot be parsed, which throws.
  std::ifstream probe(ScriptPath());
  if (!probe.is_open()) return;
  probe.close();
  if (!document.LoadFile(ScriptPath().c_str()))
    throw PsException(
        PS_E_XML, std::string("System.Xml.XmlException: powershell.xml: ") + document.ErrorDesc());
  const TiXmlElement* root = document.RootElement();
  if (!root) return;
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Value();
    if (tag == "snapin") {
      snapIns.push_back(Attribute(e, "name"));
    } else if (tag == "endpoint") {
      endpoints.push_back({Attribute(e, "uri"), Attribute(e, "shellUri"), Attribute(e, "user"),
                           Attribute(e, "password")});
    } else if (tag == "rule") {
      Rule rule;
      rule.command = Attribute(e, "command");
      // Only a missing value attribute makes the parameter bare; an empty one still demands an
      // empty value.
      for (const TiXmlElement* p = e->FirstChildElement("parameter"); p;
           p = p->NextSiblingElement("parameter"))
        rule.parameters.push_back(
            {Attribute(p, "name"), !p->Attribute("value"), Attribute(p, "value")});
      for (const TiXmlElement* a = e->FirstChildElement("answer"); a;
           a = a->NextSiblingElement("answer")) {
        Answer answer;
        if (const TiXmlElement* x = a->FirstChildElement("exception")) {
          answer.failure = true;
          // Base 0 reads 0x80131509 as hexadecimal and 5 as decimal; a missing attribute gives 0.
          answer.hresult =
              static_cast<uint32_t>(std::strtoul(Attribute(x, "hresult").c_str(), nullptr, 0));
          answer.text = Attribute(x, "text");
        }
        for (const TiXmlElement* o = a->FirstChildElement("object"); o;
             o = o->NextSiblingElement("object")) {
          PsObject object;
          for (const TiXmlElement* m = o->FirstChildElement("member"); m;
               m = m->NextSiblingElement("member")) {
            PsMember member;
            member.name = Attribute(m, "name");
            // Without the attribute the default, Property, stays, and FindProperty finds only
            // members of that type.
            if (m->Attribute("memberType")) member.memberType = Attribute(m, "memberType");
            member.typeNameOfValue = Attribute(m, "type");
            member.value = ReadValue(m, member.typeNameOfValue);
            object.members.push_back(member);
          }
          answer.objects.push_back(object);
        }
        rule.answers.push_back(answer);
      }
      rules.push_back(rule);
    }
  }
}

// Every parameter of the rule must be given, but further arguments of the command do not matter. A
// rule without parameters thus takes all calls of its command and hides later rules for it, so
// specific rules must come first in the file.
int PsRunspace::Description::RuleFor(const RecordedCommand& command) const {
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (!SameText(rule.command, command.name)) continue;
    bool matches = true;
    for (const Argument& wanted : rule.parameters) {
      bool found = false;
      for (const Argument& given : command.arguments) {
        if (!SameText(wanted.name, given.name)) continue;
        // A bare parameter accepts a switch or any value, while one with a value refuses a switch.
        // If a name is given twice, the search goes on until one of them fits.
        found = wanted.bare || (!given.bare && wanted.value == given.value);
        if (found) break;
      }
      matches = matches && found;
    }
    if (matches) return static_cast<int>(i);
  }
  return -1;
}

void PsThrowNullReference() {
  throw PsException(PS_E_NULL_REFERENCE,
                    "System.NullReferenceException: Object reference not set to an instance of "
                    "an object.");
}

void PsThrowIndexOutOfRange() {
  throw PsException(PS_E_ARGUMENT_OUT_OF_RANGE,
                    "System.ArgumentOutOfRangeException: Index was out of range. Must be "
                    "non-negative and less than the size of the collection.\r\nParameter name: "
                    "index");
}

std::string PsValue::ToString() const {
  switch (kind) {
    case TEXT:
      return text;
    case STRINGS:
      return "System.String[]";
    case DATETIME: {
      // Civil date of the day count since 0001-01-01 (proleptic Gregorian).
      const uint64_t seconds = ticks / 10000000;
      // The sum adds 306, the days from 0000-03-01 to 0001-01-01. Starting years in March puts the
      // leap day last, so it does not disturb the month formula. Ticks 630822816000000000 are day
      // 730119, which becomes 730425.
      int64_t days = static_cast<int64_t>(seconds / 86400) - 719162 + 719468;  // to 0000-03-01
      const uint32_t secondOfDay = static_cast<uint32_t>(seconds % 86400);
      // The Gregorian calendar repeats every 400 years, or 146097 days: 730425 lies in era 4, at
      // day 146037.
      const int64_t era = days / 146097;
      const int64_t dayOfEra = days - era * 146097;
      // Leap days are taken out before the division by 365: 146037 - 100 + 3 - 0 is 145940, which
      // gives year 399 of the era and, below, day 306 of that year.
      const int64_t yearOfEra =
          (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
      const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
      // Five months from March on span 153 days, hence the factors. Day 306 gives mp 10 and day 1,
      // so January; January and February belong to the next civil year, here 399 + 1600 + 1 =
      // 2000.
      const int64_t mp = (5 * dayOfYear + 2) / 153;
      const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
      const int64_t month = mp < 10 ? mp + 3 : mp - 9;
      const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
      const uint32_t hour = secondOfDay / 3600;
      char out[64];
      // Hours 0 and 12 both print as 12, so the example reads 1/1/2000 12:00:00 AM.
      snprintf(out, sizeof(out), "%lld/%lld/%04lld %u:%02u:%02u %s", static_cast<long long>(month),
               static_cast<long long>(day), static_cast<long long>(year),
               hour % 12 == 0 ? 12 : hour % 12, secondOfDay / 60 % 60, secondOfDay % 60,
               hour < 12 ? "AM" : "PM");
      return out;
    }
    default:
      return "";
  }
}

// The pointer leads into members and is lost when that vector changes or the object goes away.
const PsMember* PsObject::FindProperty(const std::string& name) const {
  for (const PsMember& member : members)
    if (member.memberType == "Property" && SameText(member.name, name)) return &member;
  return nullptr;
}

// A successful opening records nothing: Invoke writes the runspace line together with its
// commands. A failed one writes the line here, since no Invoke can follow.
PsRunspace::PsRunspace(const PsRunspaceSettings& settings)
    : m_settings(settings), m_description(std::make_unique<Description>()), m_open(false) {
  try {
    m_description->Read();
    if (!settings.remote) {
      bool installed = settings.snapIn.empty();
      for (const std::string& name : m_description->snapIns)
        installed = installed || SameText(name, settings.snapIn);
      if (!installed)
        throw PsException(PS_E_SYSTEM,
                          "System.Management.Automation.PSArgumentException: The "
                          "Windows PowerShell snap-in '" +
                              settings.snapIn + "' is not installed on this machine.");
    } else {
      const PsConnectionInfo& c = settings.connection;
      const Description::Endpoint* endpoint = nullptr;
      // When two endpoints have the same pair of URIs, the later one counts.
      for (const Description::Endpoint& e : m_description->endpoints)
        if (SameText(e.uri, c.uri) && SameText(e.shellUri, c.shellUri)) endpoint = &e;
      if (!endpoint)
        throw PsException(PS_E_SYSTEM,
                          "System.Management.Automation.Remoting.PSRemotingTransportException: "
                          "Connecting to remote server failed with the following error message : "
                          "The WinRM client cannot process the request: no endpoint " +
                              c.uri + " with the shell " + c.shellUri + ".");
      // The caller must set the authentication itself, because the default text is refused. User
      // names compare without case, passwords exactly.
      const bool accepted =
          c.authentication == "Kerberos" &&
          (endpoint->user.empty() ? !c.hasCredential
                                  : c.hasCredential && SameText(endpoint->user, c.user) &&
                                        Utf8ToUtf16Text(endpoint->password) == c.password);
      if (!accepted)
        throw PsException(PS_E_SYSTEM,
                          "System.Management.Automation.Remoting.PSRemotingTransportException: "
                          "Connecting to remote server failed with the following error message : " +
                              std::string(kLogonFailure) +
                              " For more information, see the about_Remote_Troubleshooting Help "
                              "topic.");
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(g_recordLock);
      AppendRecord({RunspaceLine(settings)});
    }
    // No destructor runs for an object whose constructor throws, so the copied password is
    // overwritten here as well.
    m_settings.connection.password.assign(m_settings.connection.password.size(), u'\0');
    throw;
  }
  m_open = true;
}

// Overwrites this object's copy of the password; the settings the caller passed in keep theirs.
PsRunspace::~PsRunspace() {
  m_settings.connection.password.assign(m_settings.connection.password.size(), u'\0');
}

std::vector<PsObject> PsRunspace::Invoke(const std::vector<PsCommand>& commands) {
  if (!m_open)
    throw PsException(PS_E_SYSTEM,
                      "System.Management.Automation.Runspaces.InvalidRunspaceStateException: The "
                      "runspace is not open.");
  std::vector<RecordedCommand> recorded;
  for (const PsCommand& command : commands) recorded.push_back(Recorded(command));

  // Held from the count through the append; otherwise two threads could count the same turn and
  // both get its answer.
  std::lock_guard<std::mutex> lock(g_recordLock);
  // Only the last command selects the rule; an empty pipeline has none but still gets its runspace
  // line.
  const int rule = recorded.empty() ? -1 : m_description->RuleFor(recorded.back());
  uint32_t turn = 0;
  if (rule >= 0) {
    // Earlier pipelines this rule answered: the last command line before
    // each runspace line (and before the end) decides.
    std::ifstream in(RecordPath());
    std::string line, last;
    auto close = [&]() {
      // Old lines are matched against this runspace's rules, so a changed description also changes
      // how earlier pipelines count. Clearing the line afterwards keeps a runspace without
      // commands from counting the previous pipeline again.
      if (!last.empty() && m_description->RuleFor(ParseCommandLine(last)) == rule) ++turn;
      last.clear();
    };
    while (std::getline(in, line)) {
      if (IsRunspaceLine(line))
        close();
      else
        last = line;
    }
    close();
  }
  // Written after the count, so this pipeline does not count itself, and before the answer is
  // chosen, so one that throws or has no rule is recorded too. A thrown answer therefore uses up
  // its turn.
  std::vector<std::string> lines = {RunspaceLine(m_settings)};
  for (const RecordedCommand& command : recorded) lines.push_back(CommandLine(command));
  AppendRecord(lines);

  if (rule < 0) return {};
  const Description::Rule& answering = m_description->rules[static_cast<size_t>(rule)];
  if (answering.answers.empty()) return {};
  // With two answers, turn 0 takes the first and turns 1, 2 and later the second. The check for an
  // empty list must come before this, as size() - 1 would wrap.
  const Description::Answer& answer =
      answering.answers[std::min<size_t>(turn, answering.answers.size() - 1)];
  if (answer.failure) throw PsException(answer.hresult, answer.text);
  return answer.objects;
}

}  // namespace platform

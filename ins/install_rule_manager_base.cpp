/*
 * Builds the rule list from script sections and the command line, then runs it. LoadSection passes
 * each key and value to the public AddRule, which picks the class; the protected AddRule
 * initialises the rule and appends it. ExecuteRules walks the list in that order, while rules
 * report back through SetCurrentRuleStatus and ask the path checks before touching files. The lock
 * must be recursive, because these methods call each other, and rules may call back, while it is
 * held.
 */
#include "ins/install_rule_manager_base.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "ins/directory_rule.h"
#include "ins/file_rule.h"
#include "ins/install_confinement.h"
#include "ins/install_error.h"
#include "ins/install_log.h"
#include "ins/installer.h"
#include "ins/profile_rule.h"
#include "ins/section_rule.h"
#include "ins/service_rule.h"
#include "ins/win/process_rule.h"
#include "sup++/config/y_profile.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup/config/command_line_option.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"

namespace YINS {

namespace {

const uint32_t kOptionBufferSize = 512;
// Sections loaded inside each other at the most: each level is a stack
// frame of the loading thread, and a script from outside may nest without
// end.
const size_t kMaxIncludeDepth = 64;

// Marks a section as being loaded for as long as the load runs.
class LoadingMark {
 public:
  // Remembers the length before the push. The destructor cuts back to it, so the mark also goes
  // when a load throws; nested marks must end in reverse order, as locals do.
  LoadingMark(std::vector<TQ::YString>& loading, const TQ::YString& name)
      : m_loading(loading), m_size(loading.size()) {
    m_loading.push_back(name);
  }
  ~LoadingMark() { m_loading.resize(m_size); }

 private:
  std::vector<TQ::YString>& m_loading;
  size_t m_size;
};

}  // namespace

YInstallRuleManagerBase::YInstallRuleManagerBase(YInstaller* installer)
    : TQ::YBase("YInstallRuleManager", true),
      m_installer(installer),
      m_log(installer->GetLog()),
      m_completed(0),
      m_rules(true) {}

// Deletes the rules while the other members still exist, since a rule keeps a pointer to this
// manager.
YInstallRuleManagerBase::~YInstallRuleManagerBase() { m_rules.clear(); }

void YInstallRuleManagerBase::Log(const TQ::YString& text) {
  WriteInstallLog(m_log, typeid(*this), text);
}

void YInstallRuleManagerBase::LoadSection(const TQ::YString& section) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // With processorArch "x86_64", "install" gives "install.x86_64".
  const TQ::YString variant = section + "." + SvcGetGlobalDataEx()->processorArch;
  const TQ::YString name = TQ::YUtil::Lowerify(section);
  // Each load in progress holds two names, its section and the variant, so 2 * 64 entries mean 64
  // open levels and the next one is refused. Names are compared in lower case, so [A] including
  // [a] counts as a loop. Marks vanish after a load, so including a section twice in a row is
  // allowed and adds its rules twice.
  if (std::find(m_loading.begin(), m_loading.end(), name) != m_loading.end() ||
      m_loading.size() >= 2 * kMaxIncludeDepth)
    RaiseInstallError(INS_EXC, 7000, __LINE__, "YINS::YInstallRuleManagerBase::LoadSection",
                      section);
  // The processor variant is part of this load: including it from below
  // loops as well.
  LoadingMark mark(m_loading, name);
  LoadingMark variantMark(m_loading, TQ::YUtil::Lowerify(variant));
  Log("Processing section -> " + section);
  TQ::YProfile& profile = m_installer->InstallProfile();
  const TQ::YString parts[] = {section, variant};
  for (const TQ::YString& part : parts) {
    // Taken whole first: an included section enumerates the same profile.
    std::vector<std::pair<TQ::YString, TQ::YString>> lines;
    profile.BeginKeyEnum(part, nullptr);
    while (profile.EnumKey(nullptr, false))
      lines.emplace_back(profile.GetKey(), profile.GetValue());
    for (const auto& line : lines) {
      // The default folder's key lives among the lines of [install]; it
      // is no rule.
      if (&part == &parts[0] && name == "install" &&
          TQ::YUtil::Lowerify(line.first) == "defaultpath.win")
        continue;
      // A throw here ends the load, but rules added by earlier lines stay in the list.
      AddRule(line.first, line.second);
    }
  }
}

void YInstallRuleManagerBase::LoadCommandLineRules() {
  std::vector<TQ::YString> values;
  uint32_t position = 0;
  char value[kOptionBufferSize];
  uint32_t status;
  // position carries the search from one match to the next. All values are collected before the
  // first rule is made, so a command line error adds no rules.
  while ((status = SvcEnumerateStringFromCommandLine(0, nullptr, "", "addProfileLine", sizeof value,
                                                     &position, value)) == SVC_OK)
    values.emplace_back(value);
  if (status != SVC_NOT_FOUND)
    RaiseInstallError(CRITICAL, status, __LINE__,
                      "YINS::YInstallRuleManagerBase::LoadCommandLineRules",
                      "Error parsing command line string while loading command line installer "
                      "rules");
  // Commas inside the value become field separators: "a,b" gives the fields put, the path, a and
  // b. The macros are still unexpanded here.
  for (const TQ::YString& v : values) AddRule("profile", "put,$pathTargetConfig$$iniFile$," + v);
}

void YInstallRuleManagerBase::AddRule(const TQ::YString& type, const TQ::YString& text) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  YInstallRule* rule = nullptr;
  if (type == "file") {
    rule = new YFileRule(this, text);
  } else if (type == "directory") {
    rule = new YDirectoryRule(this, text);
  } else if (type == "section") {
    rule = new YSectionRule(this, text);
  } else if (type == "process") {
    rule = new YProcessRule(this, text);
  } else if (type == "service") {
    rule = new YServiceRule(this, text);
  } else if (type == "profile") {
    rule = new YProfileRule(this, text);
  } else {
    Log("Unknown rule " + type + " " + text);
    RaiseInstallError(CRITICAL, 7000, __LINE__, "YINS::YInstallRuleManagerBase::AddRule");
  }
  // Hands over ownership: from here the other overload deletes the rule or keeps it.
  AddRule(rule);
}

void YInstallRuleManagerBase::AddRule(YInstallRule* rule) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  try {
    // Runs before the append, so rules that Initialize itself adds land ahead of this one.
    rule->Initialize();
    Log("Adding rule -> " + rule->Description());
  } catch (...) {
    delete rule;
    throw;
  }
  m_rules.push_back(rule);
}

void YInstallRuleManagerBase::ExecuteRules() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  for (YInstallRule* rule : m_rules) {
    Log("Executing rule -> " + rule->Description());
    if (IsCancelled())
      RaiseInstallError(INS_EXC, SVC_QUEUE_ABORTED, __LINE__,
                        "YINS::YInstallRuleManagerBase::ExecuteRules");
    // Gives up the lock so that other threads can poll status and counts during a long rule. The
    // loop still stands on this list element, so Clear must not be called until the run has ended.
    lock.Rewind();
    try {
      rule->Execute();
    } catch (...) {
      // Takes the lock back before rethrowing, so that lock's destructor releases something it
      // holds.
      lock.FastForward();
      throw;
    }
    lock.FastForward();
    // Reached only when Execute returned, so a failed rule is not counted.
    if (rule->ShouldCount()) ++m_completed;
  }
  // Catches a cancel that arrived during the last rule, which would otherwise end as a successful
  // run.
  if (IsCancelled())
    RaiseInstallError(INS_EXC, SVC_QUEUE_ABORTED, __LINE__,
                      "YINS::YInstallRuleManagerBase::ExecuteRules");
}

void YInstallRuleManagerBase::SetCurrentRuleStatus(const TQ::YString& text) {
  SetCurrentRuleStatus(text, NO_PERCENT);
}

void YInstallRuleManagerBase::SetCurrentRuleStatus(const TQ::YString& text, double percent) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Called before m_status changes, so a callback that asks for the status gets the previous one,
  // and one that throws leaves it as it was. It must not wait for a thread that needs this lock.
  if (m_callback) m_callback(text, percent);
  m_status = FormatStatus(text, percent);
}

TQ::YString YInstallRuleManagerBase::FormatStatus(const TQ::YString& text, double percent) {
  // Exact comparison works because 4294967295 has an exact double value.
  if (percent == NO_PERCENT) return text;
  // Rounding up turns 12.1 into "(13%)" and 99.2 into "(100%)", so 100% can show before the work
  // is done. percent must not be negative, as the cast is to an unsigned type.
  return text + " (" + TQ::YUtil::NumberToString(static_cast<uint64_t>(std::ceil(percent))) + "%)";
}

TQ::YString YInstallRuleManagerBase::GetCurrentRuleStatus() const {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_status;
}

void YInstallRuleManagerBase::Clear() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Rule states, the status text and the callback survive a Clear.
  m_rules.clear();
  m_completed = 0;
}

uint32_t YInstallRuleManagerBase::GetCompletedCount() const {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_completed;
}

TQ::YString YInstallRuleManagerBase::ExpandMacros(const TQ::YString& text) const {
  return m_installer->ExpandMacros(text);
}

uint32_t YInstallRuleManagerBase::GetRuleCount() const {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Uses the same ShouldCount test as ExecuteRules, so the completed count reaches this number
  // after a full run.
  return static_cast<uint32_t>(std::count_if(m_rules.begin(), m_rules.end(),
                                             [](YInstallRule* r) { return r->ShouldCount(); }));
}

void YInstallRuleManagerBase::SetRuleState(const YInstallRuleBase* rule,
                                           const TQ::YVariant& state) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Keyed by the dynamic class: two YFileRule objects share one value, and the later call replaces
  // it.
  m_states[typeid(*rule).name()] = state;
}

const TQ::YVariant& YInstallRuleManagerBase::GetRuleState(const YInstallRuleBase* rule) const {
  TQ::YMutex::YLock lock = m_lock.Lock();
  auto found = m_states.find(typeid(*rule).name());
  if (found == m_states.end())
    RaiseInstallError(INS_EXC, SVC_NOT_FOUND, __LINE__,
                      "YINS::YInstallRuleManagerBase::GetRuleState");
  // The reference outlives the lock. Adding states for other classes leaves it valid, but
  // SetRuleState for the same class changes the value behind it.
  return found->second;
}

bool YInstallRuleManagerBase::IsCancelled() const { return m_installer->IsCancelled(); }

void YInstallRuleManagerBase::SetCallback(Callback callback) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_callback = std::move(callback);
}

uint32_t YInstallRuleManagerBase::ParseRuleOrderId(const TQ::YString& key) const {
  const size_t comma = key.find(',');
  if (comma == TQ::YString::npos) return 1;
  try {
    // "file,20" gives 20; a conversion that throws TQ::YError falls back to 1, as a key without a
    // comma does.
    return TQ::YUtil::StringToNumber<uint32_t>(key.substr(comma + 1));
  } catch (const TQ::YError&) {
    return 1;
  }
}

TQ::YString YInstallRuleManagerBase::ParseRuleType(const TQ::YString& key) const {
  // Without a comma, find returns npos and substr takes the whole key: "File,20" and "File" both
  // give "file".
  return TQ::YUtil::Lowerify(key.substr(0, key.find(',')));
}

void YInstallRuleManagerBase::CheckTargetPath(const TQ::YString& path) const {
  // The empty media argument switches off the read exception, leaving the target folder as the
  // only permitted place.
  ConfineInstallPath(path, m_installer->GetPathManager().GetTargetPath(), TQ::YString());
}

void YInstallRuleManagerBase::CheckSourcePath(const TQ::YString& path) const {
  ConfineInstallPath(path, m_installer->GetPathManager().GetTargetPath(),
                     TQ::YUtil::GetPathMap(PATHAPPROOT));
}

}  // namespace YINS

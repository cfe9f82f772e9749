// YINS::YInstallRuleManagerBase: turns sections of the install script into
// an ordered list of rules, adds the -addProfileLine rules of the command
// line, runs the list on the installation thread and keeps the progress
// and status the caller polls.
//
// Script lines are type=text; the type is matched exactly. Loading [S]
// also loads [S.<processor>]; a "section" line loads the named section in
// its place. A section that is already being loaded, or one nested 64
// deep, is refused (INS_EXC, 7000) instead of loading without end.
//
// Failures are TQ::YError of an own status code: unknown rule type
// (CRITICAL, 7000), cancelled run (INS_EXC, 66), no rule state for a class
// (INS_EXC, 64), a bad command line (CRITICAL, its status); rule errors
// pass through unchanged. A rule that fails to be made is not added.
//
// One recursive lock guards the list, counters, status and states;
// ExecuteRules gives it up while a rule executes. The callback runs with
// the lock held, on the reporting thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ins/install_rule.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_list.h"
#include "sup++/core/y_variant.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/trace/y_log_base.h"

namespace YINS {

class YInstaller;

class YInstallRuleManagerBase : public TQ::YBase {
 public:
  using Callback = std::function<void(const TQ::YString& text, double percent)>;
  // The percentage of a report that gives none.
  static constexpr double NO_PERCENT = 4294967295.0;

  // The installer is not owned and outlives the manager.
  explicit YInstallRuleManagerBase(YInstaller* installer);
  YInstallRuleManagerBase(const YInstallRuleManagerBase&) = delete;
  YInstallRuleManagerBase& operator=(const YInstallRuleManagerBase&) = delete;
  // Deletes the rules.
  ~YInstallRuleManagerBase() override;

  // Appends the rules of [section], then of [section.<processor>].
  virtual void LoadSection(const TQ::YString& section);
  // Appends profile put,$pathTargetConfig$$iniFile$,<value> for every
  // -addProfileLine=<value>, in order.
  virtual void LoadCommandLineRules();
  // Makes the rule of the type and adds it.
  virtual void AddRule(const TQ::YString& type, const TQ::YString& text);
  // Runs every rule in order; the first failure ends the run.
  virtual void ExecuteRules();
  virtual void SetCurrentRuleStatus(const TQ::YString& text);
  // The callback gets (text, percent), then the status becomes
  // FormatStatus(text, percent).
  virtual void SetCurrentRuleStatus(const TQ::YString& text, double percent);
  virtual TQ::YString GetCurrentRuleStatus() const;
  // Deletes every rule and zeroes the completed count.
  virtual void Clear();
  virtual uint32_t GetCompletedCount() const;
  virtual TQ::YString ExpandMacros(const TQ::YString& text) const;
  // Rules that count for progress.
  virtual uint32_t GetRuleCount() const;
  // One value per rule class.
  virtual void SetRuleState(const YInstallRuleBase* rule, const TQ::YVariant& state);
  virtual const TQ::YVariant& GetRuleState(const YInstallRuleBase* rule) const;
  virtual bool IsCancelled() const;

  // The status text of a report: text, with " (N%)" after it when a
  // percentage is given (N rounded up).
  static TQ::YString FormatStatus(const TQ::YString& text, double percent);

  TQ::YLog& GetInstallLog() { return m_log; }
  // A copy; an empty function removes it.
  void SetCallback(Callback callback);

  // Throw (CRITICAL, 36, with the reason) unless a rule may change path:
  // it must lie in the run's target folder. A source read may also lie in
  // the installation media.
  void CheckTargetPath(const TQ::YString& path) const;
  void CheckSourcePath(const TQ::YString& path) const;

 protected:
  // Initialises the rule, logs it and appends it; owned from then on. A
  // rule that fails to initialise is deleted and its error passed on.
  virtual void AddRule(YInstallRule* rule);
  // The decimal after the first comma of key; 1 when there is none.
  virtual uint32_t ParseRuleOrderId(const TQ::YString& key) const;
  // The text before the first comma of key, lower-cased.
  virtual TQ::YString ParseRuleType(const TQ::YString& key) const;
  void Log(const TQ::YString& text);

  YInstaller* m_installer;
  // Recursive; AddRule holds it across the making of a rule.
  mutable TQ::YMutex m_lock;

 private:
  TQ::YLog& m_log;
  TQ::YString m_status;
  uint32_t m_completed;
  TQ::YList<YInstallRule*> m_rules;
  std::map<TQ::YString, TQ::YVariant> m_states;
  Callback m_callback;
  // Sections being loaded, lower-cased, to refuse one that includes itself.
  std::vector<TQ::YString> m_loading;
};

}  // namespace YINS

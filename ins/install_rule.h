// YINS::YInstallRuleBase and YINS::YInstallRule: one line of an install
// script. The rule manager makes a rule, initialises it once (which cuts
// its text into fields and parses them; a parse failure is a TQ::YError of
// status 7000), describes it in the setup log and executes it on the
// installation thread without the manager's lock.
#pragma once

#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/trace/y_log_base.h"

namespace YINS {

class YInstallRuleManagerBase;

class YInstallRuleBase : public TQ::YBase {
 public:
  // The manager is not owned and outlives the rule.
  YInstallRuleBase(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YInstallRuleBase(const YInstallRuleBase& other);
  YInstallRuleBase& operator=(const YInstallRuleBase&) = delete;
  ~YInstallRuleBase() override;

  virtual void Execute() = 0;
  // Sets the initialised flag, then ParseRule(SplitFields(text)).
  virtual void Initialize();
  // One line for the setup log.
  virtual TQ::YString Description() const = 0;
  // Whether the rule counts for progress.
  virtual bool ShouldCount() const { return true; }

  const TQ::YString& GetRuleText() const { return m_text; }
  // The pieces between commas, empty ones dropped, blanks kept.
  static std::vector<TQ::YString> SplitFields(const TQ::YString& text);

 protected:
  virtual void ParseRule(const std::vector<TQ::YString>& fields) {}
  TQ::YString ExpandMacros(const TQ::YString& text) const;
  // A setup-log line with this rule's class name as prefix.
  void Log(const TQ::YString& text) const;
  // Throws (INS_EXC, 7000) from function with the rule text attached.
  [[noreturn]] void RaiseParseError(uint32_t line, const char* function) const;

  YInstallRuleManagerBase* m_manager;
  TQ::YString m_text;
  TQ::YLog& m_log;
  bool m_initialized;
};

class YInstallRule : public YInstallRuleBase {
 public:
  YInstallRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
      : YInstallRuleBase(manager, text) {}
  YInstallRule(const YInstallRule& other) = default;
};

}  // namespace YINS

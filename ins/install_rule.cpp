/*
 * Holds what the install rules share: the raw text, the log borrowed from the manager, and the
 * split into comma fields that Initialize hands to the derived class's ParseRule.
 */
#include "ins/install_rule.h"

#include <typeinfo>

#include "ins/install_error.h"
#include "ins/install_log.h"
#include "ins/install_rule_manager_base.h"

namespace YINS {

YInstallRuleBase::YInstallRuleBase(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : TQ::YBase("YInstallRule", true),
      m_manager(manager),
      m_text(text),
      m_log(manager->GetInstallLog()),
      m_initialized(false) {}

YInstallRuleBase::YInstallRuleBase(const YInstallRuleBase& other)
    : TQ::YBase(other),
      m_manager(other.m_manager),
      m_text(other.m_text),
      m_log(other.m_log),
      m_initialized(other.m_initialized) {}

YInstallRuleBase::~YInstallRuleBase() {}

void YInstallRuleBase::Initialize() {
  // Set before parsing, so it stays true even when ParseRule throws.
  m_initialized = true;
  ParseRule(SplitFields(m_text));
}

// Dropping empty pieces moves later fields to the left: "copy,,x" gives {"copy", "x"}, so a parser
// sees two fields. Empty text gives no fields.
std::vector<TQ::YString> YInstallRuleBase::SplitFields(const TQ::YString& text) {
  std::vector<TQ::YString> fields;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == TQ::YString::npos) end = text.size();
    if (end > at) fields.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

TQ::YString YInstallRuleBase::ExpandMacros(const TQ::YString& text) const {
  return m_manager->ExpandMacros(text);
}

void YInstallRuleBase::Log(const TQ::YString& text) const {
  // typeid looks at the dynamic type, so the prefix is the derived rule's class.
  WriteInstallLog(m_log, typeid(*this), text);
}

void YInstallRuleBase::RaiseParseError(uint32_t line, const char* function) const {
  RaiseInstallError(INS_EXC, 7000, line, function, m_text);
}

}  // namespace YINS

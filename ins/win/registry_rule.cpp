/*
 * Parses a registry line into root, key and value fields and carries it out as a create, a delete
 * or a clean of pending file renames. ParseRule checks the shape and the root, while Execute picks
 * the action and CreateKey the value type, so an unknown action or type comes to light only when
 * the rule runs.
 */
#include "ins/win/registry_rule.h"

#include "ins/install_error.h"
#include "platform/registry_security.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_pending_rename.h"
#include "sup++/win/y_registry.h"

namespace YINS {

namespace {

const uint32_t kBadRule = 7000;
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";

// The entries of multi-string data: the texts between bars, empty ones
// dropped.
TQ::YRegistryMultiString MultiStringData(const TQ::YString& data) {
  // An empty string would end a REG_MULTI_SZ list early, so "a||b" has to become the two entries a
  // and b.
  TQ::YRegistryMultiString list;
  for (const TQ::YString& entry : data.Tokenize('|')) list += entry;
  return list;
}

}  // namespace

// The root stays null after a one-field rule. ParseRule refuses create and delete in that form,
// and they are the only actions that use it.
YRegistryRule::YRegistryRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text), m_root(nullptr) {}

void YRegistryRule::ParseRule(const std::vector<TQ::YString>& fields) {
  const size_t count = fields.size();
  // Two and five fields fit no form. The count alone decides which fields are filled, whatever the
  // action is.
  if (count != 1 && count != 3 && count != 4 && count != 6)
    RaiseParseError(__LINE__, "YINS::YRegistryRule::ParseRule");
  m_action = TQ::YUtil::Lowerify(fields[0]);
  if (count == 1) {
    // A create or delete without root and key would reach the registry
    // with an empty key.
    if (m_action == "create" || m_action == "delete")
      RaiseParseError(__LINE__, "YINS::YRegistryRule::ParseRule");
    return;
  }
  m_rootName = TQ::YUtil::Upperify(fields[1]);
  if (m_rootName == "HKEY_LOCAL_MACHINE")
    m_root = HKEY_LOCAL_MACHINE;
  else if (m_rootName == "HKEY_CURRENT_USER")
    m_root = HKEY_CURRENT_USER;
  else
    RaiseInstallError(INS_EXC, kBadRule, __LINE__, "YINS::YRegistryRule::ParseRule", m_rootName);
  m_keyPath = ExpandMacros(fields[2]);
  if (count == 4) m_valueName = ExpandMacros(fields[3]);
  if (count == 6) {
    // Lower-cased after expansion, so a macro may supply the type in any case.
    m_valueType = TQ::YUtil::Lowerify(ExpandMacros(fields[3]));
    m_valueName = ExpandMacros(fields[4]);
    m_valueData = ExpandMacros(fields[5]);
  }
}

TQ::YString YRegistryRule::Description() const {
  return (m_action == "create" ? "Create key " : "Delete key ") + m_rootName + "\\" + m_keyPath;
}

void YRegistryRule::Execute() {
  if (m_action == "create")
    CreateKey();
  else if (m_action == "delete")
    DeleteKey();
  else if (m_action == "clean")
    CleanRegistryKeys();
  else
    RaiseInstallError(INS_EXC, kBadRule, __LINE__, "YINS::YRegistryRule::Execute", m_action);
}

void YRegistryRule::CreateKey() {
  TQ::YRegistry key;
  key.Create(m_root, m_keyPath, 0, platform::KEY_ALL_ACCESS);
  // The three- and four-field forms leave the type empty and are done once the key exists.
  if (m_valueType.empty()) return;
  if (m_valueType == "string") {
    key.SetValueString(m_valueName, m_valueData);
  } else if (m_valueType == "multistring") {
    key.SetValueMultiString(m_valueName, MultiStringData(m_valueData));
  } else if (m_valueType == "dword") {
    key.SetValueDWORD(m_valueName, TQ::YUtil::StringToNumber<uint32_t>(m_valueData));
  } else if (m_valueType == "qword") {
    key.SetValueQWORD(m_valueName, TQ::YUtil::StringToNumber<uint64_t>(m_valueData));
  } else {
    RaiseInstallError(INS_EXC, kBadRule, __LINE__, "YINS::YRegistryRule::Execute", m_valueType);
  }
}

void YRegistryRule::DeleteKey() {
  try {
    TQ::YRegistry key;
    // The value name sets the scope: with one, only that value goes; without one, the key itself.
    if (!m_valueName.empty()) {
      key.Open(m_root, m_keyPath, 0, platform::KEY_ALL_ACCESS);
      key.DeleteValue(m_valueName);
    } else {
      key.DeleteKey(m_root, m_keyPath);
    }
  } catch (const TQ::YError& error) {
    Log("Registry delete exception (" + error.GetSummary() + ")");
  }
}

void YRegistryRule::CleanRegistryKeys() {
  TQ::YRegistry manager;
  manager.Open(HKEY_LOCAL_MACHINE, kSessionManager, 0, platform::KEY_ALL_ACCESS);
  // The entries are compared in their plain form, so the target is too.
  const TQ::YString target = ExpandMacros("$pathTargetAppRoot$");
  TQ::YString name = kPendingValue;
  // Visits the plain value name first, then the same name with "1", "2" and so on appended. The
  // walk ends at the first name that cannot be read, so the log line there is the normal finish.
  // If reads kept succeeding, the suffix would wrap to a negative or zero char and end the loop.
  for (char suffix = '1'; suffix > 0; ++suffix) {
    // Declared inside the loop so that entries of one value cannot carry over into the next.
    TQ::YRegistryMultiString value;
    try {
      manager.GetValueMultiString(name, value);
    } catch (const TQ::YError& error) {
      Log("Finishing PendingRenameFileOperations on " + name + " with code " + error.GetSummary());
      return;
    }
    try {
      manager.SetValueMultiString(name, TQ::YPendingRename::WithoutPath(value, target));
    } catch (const TQ::YError& error) {
      Log("Failed to set Pending rename key with error: " + error.GetSummary());
      return;
    }
    name = TQ::YString(kPendingValue) + TQ::YString(std::string(1, suffix));
  }
}

}  // namespace YINS

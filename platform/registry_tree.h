// The registry's keys and values in memory. Names keep the case they were
// made with and compare without it; values keep their type and bytes.
// Subkeys are kept in the order Windows enumerates them (by upper-case
// name), values in the order they were made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry_security.h"

namespace platform {

struct RegHive;

struct RegValue {
  std::u16string name;
  uint32_t type;
  std::string data;
};

struct RegKey {
  std::u16string name;
  RegKey* parent = nullptr;
  RegHive* hive = nullptr;  // the hive the key lives in; null in memory-only trees
  std::vector<std::shared_ptr<RegKey>> children;
  std::vector<RegValue> values;
  std::unordered_map<std::u16string, size_t> valueIndex;  // folded name -> position
  KeySecurity security;
  uint64_t lastWrite = 0;   // FILETIME ticks
  bool deleted = false;     // removed from the tree while a handle held it
  bool isVolatile = false;  // in memory only: never written to the hive file
  bool isLink = false;      // its REG_LINK value "SymbolicLinkValue" names the target
};

// Upper-case form used to compare names.
std::u16string FoldName(const std::u16string& name);
// The rest of name after the upper-case root it begins with (up to a
// backslash or its end, without case); false when it begins otherwise.
bool AfterRootName(const std::u16string& name, const std::u16string& root, std::u16string* rest);

std::shared_ptr<RegKey> FindChild(const RegKey& key, const std::u16string& name);
// Inserts a new child in enumeration order (the name must be free).
std::shared_ptr<RegKey> AddChild(RegKey* key, const std::u16string& name);
// Removes the child and marks its whole subtree deleted.
void RemoveChild(RegKey* key, const std::shared_ptr<RegKey>& child);

const RegValue* FindValue(const RegKey& key, const std::u16string& name);
void PutValue(RegKey* key, const std::u16string& name, uint32_t type, std::string data);
bool RemoveValue(RegKey* key, const std::u16string& name);

// Gives every key of the subtree the hive.
void AssignHive(RegKey* key, RegHive* hive);
// Marks the subtree deleted (its handles then fail).
void MarkDeleted(RegKey* key);

// Current time as FILETIME ticks.
uint64_t RegistryTime();

}  // namespace platform

/*
 * Keeps an in-memory registry tree whose key and value names compare without regard to case,
 * through FoldName. Each key's children stay sorted by folded name, so lookup and insertion share
 * one binary search. Values sit in a list, with a map from folded name to list position that
 * PutValue and RemoveValue must keep in step.
 */
#include "platform/registry_tree.h"

#include <algorithm>
#include <chrono>

namespace platform {

std::u16string FoldName(const std::u16string& name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    // Folds ASCII and Latin-1 letters only. 0xF7 is the division sign, which would otherwise turn
    // into the multiplication sign 0xD7.
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
    else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
      c = static_cast<char16_t>(c - 32);
  }
  return folded;
}

namespace {

bool Before(const std::shared_ptr<RegKey>& key, const std::u16string& folded) {
  return FoldName(key->name) < folded;
}

}  // namespace

// The root must already be folded, since only the name is folded here. With root HKLM, "hklm\Soft"
// leaves "\Soft" in rest, while "HKLMX" fails the separator check. On failure rest is untouched.
bool AfterRootName(const std::u16string& name, const std::u16string& root, std::u16string* rest) {
  if (name.size() < root.size() || FoldName(name.substr(0, root.size())) != root) return false;
  if (name.size() > root.size() && name[root.size()] != u'\\') return false;
  *rest = name.substr(root.size());
  return true;
}

std::shared_ptr<RegKey> FindChild(const RegKey& key, const std::u16string& name) {
  std::u16string folded = FoldName(name);
  auto it = std::lower_bound(key.children.begin(), key.children.end(), folded, Before);
  if (it != key.children.end() && FoldName((*it)->name) == folded) return *it;
  return nullptr;
}

// Does not check for an existing equal name, so call FindChild first if names must stay unique.
std::shared_ptr<RegKey> AddChild(RegKey* key, const std::u16string& name) {
  std::u16string folded = FoldName(name);
  auto it = std::lower_bound(key->children.begin(), key->children.end(), folded, Before);
  auto child = std::make_shared<RegKey>();
  child->name = name;
  child->parent = key;
  child->hive = key->hive;
  child->lastWrite = RegistryTime();
  key->children.insert(it, child);
  return child;
}

// Matches by pointer, not name. The whole subtree is flagged because other shared_ptr holders can
// outlive the removal.
void RemoveChild(RegKey* key, const std::shared_ptr<RegKey>& child) {
  auto it = std::find(key->children.begin(), key->children.end(), child);
  if (it == key->children.end()) return;
  MarkDeleted(child.get());
  child->parent = nullptr;
  key->children.erase(it);
}

// The result points into the key's own list, so don't keep it across PutValue or RemoveValue.
const RegValue* FindValue(const RegKey& key, const std::u16string& name) {
  auto it = key.valueIndex.find(FoldName(name));
  return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
}

void PutValue(RegKey* key, const std::u16string& name, uint32_t type, std::string data) {
  std::u16string folded = FoldName(name);
  auto it = key->valueIndex.find(folded);
  if (it != key->valueIndex.end()) {
    // Overwriting keeps the position and the original spelling of the name.
    key->values[it->second].type = type;
    key->values[it->second].data = std::move(data);
  } else {
    // The size before push_back is the new value's index.
    key->valueIndex.emplace(folded, key->values.size());
    key->values.push_back(RegValue{name, type, std::move(data)});
  }
  key->lastWrite = RegistryTime();
}

bool RemoveValue(RegKey* key, const std::u16string& name) {
  auto it = key->valueIndex.find(FoldName(name));
  if (it == key->valueIndex.end()) return false;
  size_t at = it->second;
  key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(at));
  key->valueIndex.erase(it);
  // Later values moved down one: after removing index 1 of 3, the entry holding 2 must hold 1.
  for (auto& entry : key->valueIndex)
    if (entry.second > at) --entry.second;
  key->lastWrite = RegistryTime();
  return true;
}

void AssignHive(RegKey* key, RegHive* hive) {
  key->hive = hive;
  for (auto& child : key->children) AssignHive(child.get(), hive);
}

void MarkDeleted(RegKey* key) {
  key->deleted = true;
  for (auto& child : key->children) MarkDeleted(child.get());
}

uint64_t RegistryTime() {
  using namespace std::chrono;
  // FILETIME counts 100 ns from 1601; the Unix epoch is 11644473600 s later.
  auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(since / 100) + 116444736000000000ull;
}

}  // namespace platform

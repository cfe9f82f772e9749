// A hash set of values (file ids and the like): insert tells whether the
// value was new. Not locked; its owner guards it.
#pragma once

#include <cstddef>
#include <unordered_set>

namespace TQ {

template <typename T>
class YHashSet {
 public:
  using const_iterator = typename std::unordered_set<T>::const_iterator;

  // true when value was not in the set before.
  bool Insert(const T& value) { return m_values.insert(value).second; }
  bool Find(const T& value) const { return m_values.count(value) != 0; }
  size_t Count() const { return m_values.size(); }
  void Clear() { m_values.clear(); }

  const_iterator begin() const { return m_values.begin(); }
  const_iterator end() const { return m_values.end(); }

 private:
  std::unordered_set<T> m_values;
};

}  // namespace TQ

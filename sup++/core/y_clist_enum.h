// An enumerator over a list of the function layer whose items begin with
// their list links (tracked memory blocks, registered threads). With the
// lock option it holds the list's own lock for its life; without it the
// caller serialises (for example under the lock the list's owner keeps).
#pragma once

#include "sup++/core/y_base.h"
#include "sup/core/list.h"

namespace TQ {

template <typename T>
class YCListEnum : public YBase {
 public:
  YCListEnum(_tagSYSLIST* list, bool lock)
      : YBase("YCListEnum", true), m_list(list), m_position(nullptr), m_locked(false) {
    if (lock && SvcLockList(m_list) == 0) m_locked = true;
    m_position = m_list->first;
  }
  ~YCListEnum() override {
    if (m_locked) SvcUnlockList(m_list);
  }

  YCListEnum(const YCListEnum&) = delete;
  YCListEnum& operator=(const YCListEnum&) = delete;

  // The element at the position, then advances; null at the end.
  T* Next() {
    _tagSYSITEM* item = m_position;
    if (item == nullptr) return nullptr;
    m_position = item->next;
    return reinterpret_cast<T*>(item);
  }

 private:
  _tagSYSLIST* m_list;
  _tagSYSITEM* m_position;
  bool m_locked;
};

}  // namespace TQ

// A std::list that is also a tracked class-layer object. An owning list of
// pointers deletes the elements it still holds when it is cleared or
// destroyed, through their virtual destructors; whether it owns is fixed
// when it is made. Not locked: its owner guards it.
#pragma once

#include <list>
#include <type_traits>

#include "sup++/core/y_base.h"

namespace TQ {

template <typename T>
class YList : public YBase, public std::list<T> {
 public:
  explicit YList(bool owning = false) : YBase("YList", true), m_owning(owning) {}
  // Copies would delete the same elements twice.
  YList(const YList&) = delete;
  YList& operator=(const YList&) = delete;
  ~YList() override { clear(); }

  bool IsOwning() const { return m_owning; }

  // Deletes the elements first when owning, then drops the nodes.
  void clear() {
    if constexpr (std::is_pointer<T>::value) {
      if (m_owning) {
        // An element's destructor may look at this list: take each one out
        // before it is deleted.
        while (!this->empty()) {
          T element = this->front();
          this->pop_front();
          delete element;
        }
      }
    }
    std::list<T>::clear();
  }

 private:
  const bool m_owning;
};

}  // namespace TQ

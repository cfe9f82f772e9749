// The single owner of one heap object: deletes it when reset or destroyed.
// Member access on an empty pointer throws TQ::YError (level 400, status
// 36) naming "TQ::YAutoPtr<type>::member", and leaves the pointer empty.
// Not locked: one thread at a time.
#pragma once

#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/core/y_type_name.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

template <typename T>
class YAutoPtr {
 public:
  explicit YAutoPtr(T* object = nullptr) : m_object(object) {}
  YAutoPtr(const YAutoPtr&) = delete;
  YAutoPtr& operator=(const YAutoPtr&) = delete;
  ~YAutoPtr() { delete m_object; }

  // Deletes the current object first, then owns object (null empties).
  void Reset(T* object = nullptr) {
    if (object == m_object) return;
    T* old = m_object;
    m_object = nullptr;
    delete old;
    m_object = object;
  }

  bool IsEmpty() const { return m_object == nullptr; }

  T* operator->() { return Require("operator ->"); }
  const T* operator->() const { return Require("operator ->"); }
  T* Get() { return Require("Get"); }
  const T* Get() const { return Require("Get"); }

  // The object as a U (dynamic cast); throws as above when empty or when the
  // object is not a U.
  template <typename U>
  U* Cast() const {
    U* object = dynamic_cast<U*>(m_object);
    if (!object) Raise(__LINE__, "Cast");
    return object;
  }

 private:
  T* Require(const char* member) const {
    if (!m_object) Raise(__LINE__, member);
    return m_object;
  }
  [[noreturn]] static void Raise(uint32_t line, const char* member) {
    std::string function = std::string("TQ::YAutoPtr<") + YTypeName<T>::Get() + ">::" + member;
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, line, "sup++\\YAutoPtr", function.c_str());
  }

  T* m_object;
};

}  // namespace TQ

// A value that may be absent. Reading a null value throws TQ::YError
// (level 400, status 36, naming "TQ::YNullable<type>::operator ()") with
// the information text "Accessing a null YNullable". Not locked.
#pragma once

#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/core/y_type_name.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

template <typename T>
class YNullable {
 public:
  YNullable() : m_value(), m_isNull(true) {}
  YNullable(const T& value) : m_value(value), m_isNull(false) {}
  // The null flag and, when not null, the value.
  YNullable(const YNullable& other) : m_value(), m_isNull(other.m_isNull) {
    if (!m_isNull) m_value = other.m_value;
  }
  YNullable& operator=(const YNullable& other) {
    m_isNull = other.m_isNull;
    m_value = m_isNull ? T() : other.m_value;
    return *this;
  }

  const T& operator()() const {
    if (m_isNull) {
      std::string function = std::string("TQ::YNullable<") + YTypeName<T>::Get() + ">::operator ()";
      YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, "sup++\\YNullable", function.c_str(),
                 "Accessing a null YNullable");
    }
    return m_value;
  }

  bool IsNull() const { return m_isNull; }

 private:
  T m_value;
  bool m_isNull;
};

}  // namespace TQ

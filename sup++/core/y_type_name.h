// A type's name as the class templates' error sites write it: the
// compiler's spelling, with "class " in front of a class type, as in
// "TQ::YAutoPtr<class TQ::YProfileContext>::operator ->".
#pragma once

#include <string>
#include <type_traits>

#include "sup++/core/y_heap_ptr.h"

namespace TQ {

template <typename T>
struct YTypeName {
  static const char* Get() {
    // Taken once from this function's own signature ("... [with T = X]").
    static const std::string name = std::string(std::is_class<T>::value ? "class " : "") +
                                    YHeapPtrElementFromSignature(__PRETTY_FUNCTION__, false);
    return name.c_str();
  }
};

}  // namespace TQ

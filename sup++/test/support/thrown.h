// The TQ::YError that a call throws; a test failure when it throws none.
// ThrownCode: the mapped code of the error a call throws, 0 for none.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "sup++/core/y_error.h"

inline TQ::YError Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const TQ::YError& error) {
    return error;
  }
  ADD_FAILURE() << "no TQ::YError thrown";
  return TQ::YError();
}

inline uint32_t ThrownCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
  return 0;
}

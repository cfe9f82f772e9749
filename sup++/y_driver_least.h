// Least form of the driver classes as far as the error object uses them:
// a driver may replace an error's mapped code and text. The full driver
// classes replace this header.
#pragma once

#include "sup++/y_base.h"
#include "sup++/y_error.h"

namespace TQ {

class YDriverBase : public YBase {
 public:
  YDriverBase() : YBase("YDriver", true) {}
  ~YDriverBase() override {}

  // Called for an error that carries this driver; the default asks the
  // error to map itself (it is already marked mapped, so that returns).
  virtual void MapError(YErrorBase* error) const { error->MapError(); }
};

class YDriver : public YDriverBase {};

}  // namespace TQ

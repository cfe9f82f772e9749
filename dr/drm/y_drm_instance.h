// The instance of module "drm": it holds nothing of its own.
#pragma once

#include "sup++/service/y_instance.h"

namespace TQ {
namespace DR {

class YDrmInstance : public TQ::YInstance {
 public:
  YDrmInstance() {}
  ~YDrmInstance() override;
};

}  // namespace DR
}  // namespace TQ

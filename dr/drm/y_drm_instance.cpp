#include "dr/drm/y_drm_instance.h"

namespace TQ {
namespace DR {

YDrmInstance::~YDrmInstance() {}

}  // namespace DR
}  // namespace TQ

// The fix-ups of the restored system once the agent restored the volumes'
// contents. No handling between the steps: the first failure ends it.
#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"

namespace TQ {
namespace DR {

void YServerInfoManager::FinalizeRestore(YServerInfoRecoveryContext& context) const {
  m_volumeManager.FinalizeRestore(context);
  m_ldmManager.FinalizeRestore(context);
  ProcessDriverKeys(context);
}

}  // namespace DR
}  // namespace TQ

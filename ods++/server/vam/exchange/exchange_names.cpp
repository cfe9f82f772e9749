/*
 * Sets up a PowerShell runner for Exchange commands and tests the registry for a version's setup
 * key.
 */
#include "ods++/server/vam/exchange/exchange_names.h"

#include <memory>

#include "mgd/y_power_shell.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/trace/trace.h"

const char kExchange2010SetupKey[] = "SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup";
const char kExchange2013SetupKey[] = "SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup";
const char kExchangeSnapIn[] = "Microsoft.Exchange.Management.PowerShell.E2010";

YMgd::YPowerShell* ExchangePowerShell() {
  // Without a volume agent manager the runner is made for instance 0.
  const uint64_t instance = VamManager ? static_cast<uint64_t>(*VamManager) : 0;
  // Held here until both settings are made, so a throw from either frees the runner; release then
  // passes it to the caller.
  std::unique_ptr<YMgd::YPowerShell> runner(
      SvcGetGlobal()->GetMgdMgr().AllocatePowerShell(instance));
  runner->SetPsSnapIn(kExchangeSnapIn);
  runner->SetMessageMask(VAM_EXCHANGE);
  return runner.release();
}

bool HasExchangeSetupKey(const char* key) {
  TQ::YRegistry registry;
  return registry.DoesKeyExist(HKEY_LOCAL_MACHINE, TQ::YString(key));
}

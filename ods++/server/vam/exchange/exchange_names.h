// What the Exchange objects share: the setup keys that tell the Exchange
// version, the management snap-in, and a runner of the managed-code driver
// set up for them.
#pragma once

namespace YMgd {
class YPowerShell;
}

extern const char kExchange2010SetupKey[];
extern const char kExchange2013SetupKey[];
extern const char kExchangeSnapIn[];

// A new runner for the volume agent's instance, traced at VAM_EXCHANGE,
// with the Exchange snap-in; owned by the caller. TQ::YError of the
// managed-code manager (40 without the driver).
YMgd::YPowerShell* ExchangePowerShell();
// Whether the setup key of the version is in HKEY_LOCAL_MACHINE.
bool HasExchangeSetupKey(const char* key);

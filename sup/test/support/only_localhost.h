// A stand-in network that resolves only "localhost" (to 127.0.0.1), so that
// no test depends on the host's resolver; installed for its lifetime.
#pragma once

#include <cstring>

#include "platform/net.h"

class OnlyLocalhost : public platform::NetworkWrapper {
 public:
  OnlyLocalhost() : NetworkWrapper(platform::PosixNetwork()) { previous_ = platform::SetNet(this); }
  ~OnlyLocalhost() override { platform::SetNet(previous_); }
  uint32_t Resolve(const char* name, uint8_t octets[4]) override {
    if (strcmp(name, "localhost") != 0) return platform::NET_HOST_NOT_FOUND;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    memcpy(octets, loopback, 4);
    return 0;
  }

 private:
  platform::Network* previous_;
};

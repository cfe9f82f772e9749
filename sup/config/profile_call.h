// One call on the TQ::YProfile behind a PROFILE handle, pinned for the
// call. The error's code when the pin or the call throws TQ::YError (the
// error has been traced where it was raised), 14 when memory runs out,
// else 0. Used by the profile functions only.
#pragma once

#include <cstdint>
#include <new>

#include "sup++/config/y_profile_resource.h"
#include "sup++/core/y_error.h"
#include "sup/core/status.h"

template <typename Call>
uint32_t PrvProfileCall(uint64_t handle, Call&& call) {
  try {
    TQ::YProfileResourcePtr profile(handle);
    call(*profile);
    return SVC_OK;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  }
}

// The registration process and its passes over the instances.
#include "sup/service/registration_process.h"

#include <cstring>

#include "dtb/client/registration_calls.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/net/connection_manager.h"
#include "sup/service/instance.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

// Opens a local connection, deregisters the instances between EntBeginRegister and EntEndRegister
// and, unless shutting down, registers them again in passes, hosts first. For each instance a pass
// calls the driver's pre-register code, registers it in the catalog and passes the outcome to the
// driver's post-register code. Instances that must wait are counted, and that count decides
// whether another round follows. The returned status covers only the connection and
// EntBeginRegister; trouble with a single instance is traced and the run goes on.
const uint32_t kVariantStatus = 13;

enum Pass : uint32_t { HOSTS = 0, SERVICE_HOSTS = 1, EVERY = 2 };

bool Selected(Pass pass, uint32_t type) {
  switch (pass) {
    case HOSTS:
      return type == SVC_INSTANCE_TYPE_SUP;
    case SERVICE_HOSTS:
      return type == SVC_INSTANCE_TYPE_SERVICE_HOST;
    // EVERY takes the hosts in again, so an instance that keeps waiting can be counted twice in
    // one round.
    default:
      return true;
  }
}

// What a pass reads under a pin; the driver calls run unpinned.
struct Seen {
  uint32_t type = 0;
  uint32_t state = 0;
  char name[256] = {};
};

bool Read(uint64_t handle, Seen* seen) {
  _tagSYSINS* record = nullptr;
  // Fails when the handle can't be pinned, and *seen is then left unchanged.
  if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) return false;
  seen->type = record->type;
  seen->state = __atomic_load_n(&record->state, __ATOMIC_ACQUIRE);
  Utf8ncpy(seen->name, record->name, sizeof(seen->name));
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return true;
}

bool Busy(uint32_t state) {
  // The load state is only part of the state word, so it must be masked out before comparing.
  const uint32_t load = state & SVC_LOAD_STATE_MASK;
  return load == SVC_LOAD_STARTING || load == SVC_LOAD_STOPPING;
}

void PreRegisterFailed(const char* name, uint32_t status) {
  Msg(REGISTRAR, "Reg: Failed to complete pre-register routine for instance %s (%e)", name, status);
}

// Each instance of the pass once; *pending counts those that must wait.
void RunPass(Pass pass, uint64_t connection, uint32_t* pending) {
  uint64_t handle = 0;
  while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &handle) == SVC_OK) {
    Seen seen;
    if (!Read(handle, &seen) || !Selected(pass, seen.type)) continue;
    // An instance in the middle of starting or stopping isn't touched, but it counts as pending so
    // that a later round may find it settled.
    if (Busy(seen.state)) {
      ++*pending;
      PreRegisterFailed(seen.name, SVC_INSTANCE_NOT_RUNNING);
      continue;
    }
    _tagVariant arguments[2];
    memset(arguments, 0, sizeof(arguments));
    uint32_t status = SvcCallDriverByResource(handle, IOCMD_PRE_REGISTER, arguments);
    // These three statuses don't prevent registration. Any other failure skips the instance for
    // this pass without counting it as pending, so by itself it causes no further round.
    if (status != SVC_OK && status != SVC_NOT_INITIALISED && status != SVC_INSTANCE_NOT_RUNNING &&
        status != SVC_NOT_SUPPORTED) {
      PreRegisterFailed(seen.name, status);
      continue;
    }
    Msg(REGISTRAR, "Reg: Registering object %s", seen.name);
    status = EntRegisterInstance(connection, handle);
    // The host isn't registered yet, so the instance counts as waiting; a later round can succeed
    // once the host is there.
    if (status == DTB_REGISTER_NO_HOST) {
      ++*pending;
      Msg(REGISTRAR, "Reg: Successfully registered object %s", seen.name);
    } else if (status != SVC_OK) {
      Msg(REGISTRAR, "Reg: Failed to register instance %s (%e)", seen.name, status);
    }
    // The calls above ran without a pin, so the instance may have gone or begun to stop meanwhile;
    // it then gets no post-register call.
    if (!Read(handle, &seen) || Busy(seen.state)) continue;
    memset(arguments, 0, sizeof(arguments));
    arguments[0].type = kVariantStatus;
    // The driver is told the result of EntRegisterInstance even when that failed.
    arguments[0].value.u32 = status;
    SetVariantQword(&arguments[1], connection);
    SvcCallDriverByResource(handle, IOCMD_POST_REGISTER, arguments);
  }
}

// Hosts first; then the rest, again while instances wait for their host
// and their number still changes.
void RunPasses(uint64_t connection) {
  uint32_t pending = 0;
  uint32_t previous = 0;
  RunPass(HOSTS, connection, &pending);
  for (;;) {
    RunPass(SERVICE_HOSTS, connection, &pending);
    RunPass(EVERY, connection, &pending);
    // Waiting counts of 4, 2 and 2 end after the third round, because the last one changed
    // nothing. As previous starts at 0, a first round with waiting instances is always followed by
    // a second.
    if (pending == 0 || pending == previous) return;
    previous = pending;
    pending = 0;
    // Each round counts the same three passes, which keeps its number comparable with the previous
    // one.
    RunPass(HOSTS, connection, &pending);
  }
}

// Looks at no result, so trouble with one instance doesn't keep the others from being
// deregistered.
void DeregisterAll() {
  uint64_t handle = 0;
  while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &handle) == SVC_OK) EntDeregisterInstance(handle);
}

}  // namespace

uint32_t PrvRunRegistrationProcess(uint32_t shutdown) {
  Msg(REGISTRAR, "Reg: Registration process starting");
  uint64_t connection = 0;
  uint32_t status = SvcAllocateLocalInstanceConnection(&connection);
  if (status != SVC_OK) {
    Msg(REGISTRAR, "Reg: Registration process failed to allocate local connection (%e)", status);
  } else {
    status = EntBeginRegister(connection);
    if (status != SVC_OK) {
      Msg(REGISTRAR, "Reg: Registration process failed to start connection (%e)", status);
    } else {
      // Done on both paths: at shutdown it is the whole work, otherwise it clears the way for the
      // passes.
      DeregisterAll();
      if (shutdown)
        Msg(REGISTRAR, "Reg: Registration process shutting down");
      else
        RunPasses(connection);
    }
    // Reached also when EntBeginRegister failed; code added above must not return early, or this
    // call and the release of the connection would be skipped.
    EntEndRegister(connection);
  }
  // Stamped after failed runs too, so it marks the end of the last attempt and not of the last
  // success.
  SvcGetGlobalDataEx()->registration.registrationTime = SvcGetTime();
  if (status != SVC_OK)
    Msg(REGISTRAR, "Reg: Registration failed (%ld)", status);
  else
    Msg(REGISTRAR, "Reg: Registration completed");
  if (connection) SvcReleaseConnection(connection);
  return status;
}

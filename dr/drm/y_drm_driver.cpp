/*
 * Ties the service's life to its message catalogue. Start loads the message group, takes the
 * service name from it and only then hands over to the base class; Stop gives the group back
 * before the base class stops. Detect refuses one Windows release, and commands sent to the
 * service are rejected.
 */
#include "dr/drm/y_drm_driver.h"

#include "dr/drm/y_drm_instance.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"

TQ::DR::YDrmDriver* PDrmDriver = nullptr;

namespace TQ {
namespace DR {

namespace {

const char kSource[] = "drm\\YDrmDriver";
const char kCatalogue[] = "xxxdrm";

}  // namespace

// The service name is the catalogue's text, which is not loaded yet: Start
// sets it.
YDrmDriver::YDrmDriver()
    : TQ::YServiceDriver(0, DRM_DRIVER_CLASS, "Drm",
                         "Disaster Recovery Manager for Vista and Server 2008", "$copyright1$",
                         "$copyright2$", DRM_SERVICE_ID, "") {}

YDrmDriver::~YDrmDriver() {}

void YDrmDriver::Start(TQ::YInstance* instance) {
  const uint32_t status = SvcLoadMessage(DRM_MESSAGE_GROUP, kCatalogue);
  // Thrown outside the try block below, so a group that failed to load is not unloaded.
  if (status != SVC_OK)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "TQ::DR::YDrmDriver::Start", this);
  // Has to stand between the load, which makes the text available, and the base Start, which
  // registers the service under this name.
  SetServiceName(SvcGetMessagePtr(DRM_SERVICE_NAME_MESSAGE));
  try {
    TQ::YServiceDriver::Start(instance);
  } catch (...) {
    // The instance stays stopped: give its reference back.
    SvcUnloadMessage(DRM_MESSAGE_GROUP);
    throw;
  }
}

void YDrmDriver::Stop(TQ::YInstance* instance) {
  // Released first, so the reference is given back even if the base Stop throws.
  SvcUnloadMessage(DRM_MESSAGE_GROUP);
  TQ::YServiceDriver::Stop(instance);
}

void YDrmDriver::Detect() {
  const TQ::YOsVersionInfoEx& version = SvcGetGlobal()->GetVersionInfo();
  // All four conditions must hold: a 6.0 workstation with service pack 1 passes, and so does a
  // server, whose product type is not 1.
  if (version.productType == 1 && version.majorVersion == 6 && version.minorVersion == 0 &&
      version.servicePackMajor == 0)
    TQ::YRaise(CRITICAL, SVC_NOT_SUPPORTED, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "TQ::DR::YDrmDriver::Detect", this);
}

void YDrmDriver::IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) {
  TQ::YServiceDriver::IoHandler(instance, opcode, arguments);
}

TQ::YInstance* YDrmDriver::AllocateInstance() { return new YDrmInstance(); }

void YDrmDriver::ServiceDispatch(TQ::YInstance*, uint32_t, const TQ::YConnection&) {
  TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
             "TQ::DR::YDrmDriver::ServiceDispatch", this);
}

}  // namespace DR
}  // namespace TQ

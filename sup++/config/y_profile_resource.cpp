/*
 * Open and Create differ only in the flag they hand to Make, which stores it and then takes the
 * handle from free through allocated to ready. CreateType reads that flag and the stored location
 * to build the profile, so the flag must be set before the state moves.
 */
#include "sup++/config/y_profile_resource.h"

namespace TQ {
namespace {
const char kDescription[] = "Sup++: Profile Resource";
}

YProfileResource::YProfileResource()
    : YResource<YProfile>(HANDLE_TYPE_PROFILE, kDescription),
      m_location(YProfile::GetSystemProfilePath()),
      m_create(false) {}

YProfileResource::YProfileResource(const YString& path)
    : YResource<YProfile>(HANDLE_TYPE_PROFILE, kDescription), m_location(path), m_create(false) {}

YProfileResource::YProfileResource(const YString& path, const YString& commandLine)
    : YResource<YProfile>(HANDLE_TYPE_PROFILE, kDescription),
      m_location(path),
      m_commandLine(commandLine),
      m_create(false) {}

YProfileResource::YProfileResource(uint64_t handle)
    : YResource<YProfile>(HANDLE_TYPE_PROFILE, handle), m_create(false) {}

YProfileResource::~YProfileResource() {}

void YProfileResource::Open() { Make(false); }

void YProfileResource::Create() { Make(true); }

void YProfileResource::Make(bool create) {
  m_create = create;
  if (m_state == STATE_FREE) Allocate();
  // Tested separately, so a handle allocated just above goes on to ready in the same call.
  if (m_state == STATE_ALLOCATED) SetReady();
}

YProfile* YProfileResource::CreateType() {
  YProfile* profile = new YProfile(YProfile::CLOSED);
  try {
    profile->PutCommandLine(m_commandLine);
    if (m_create)
      profile->Create(m_location);
    else
      profile->Open(m_location);
  } catch (...) {
    // No one else has the pointer yet, so a failed open must free the profile here.
    delete profile;
    throw;
  }
  return profile;
}

}  // namespace TQ

// A TQ::YProfile behind a PROFILE handle (0x10004), the binding of the
// function layer's profile handles. Open / Create make the handle when it
// is not yet allocated and ready: the object is a new TQ::YProfile given the
// override text and then opened (or created) on the location. Errors are
// TQ::YError (see sup++/core/y_resource.h and sup++/config/y_profile.h).
#pragma once

#include <cstdint>

#include "sup++/config/y_profile.h"
#include "sup++/core/y_resource.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YProfileResource : public YResource<YProfile> {
 public:
  // The system configuration file.
  YProfileResource();
  explicit YProfileResource(const YString& path);
  YProfileResource(const YString& path, const YString& commandLine);
  // Wraps an existing handle (not owned); location and override text empty.
  explicit YProfileResource(uint64_t handle);
  YProfileResource(const YProfileResource& other) = default;
  ~YProfileResource() override;

  void Open();
  void Create();

  YProfile* CreateType() override;

 private:
  void Make(bool create);

  YString m_location;
  YString m_commandLine;
  bool m_create;
};

// A pin of a PROFILE handle for the length of a scope.
class YProfileResourcePtr : public YResourcePtr<YProfile> {
 public:
  explicit YProfileResourcePtr(uint64_t handle)
      : YResourcePtr<YProfile>(HANDLE_TYPE_PROFILE, handle) {}
};

}  // namespace TQ

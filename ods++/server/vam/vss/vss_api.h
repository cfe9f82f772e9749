// "vssapi.dll": the entry point that makes the snapshot service's
// requester object. The Windows 6 build calls its current name, the older
// builds the older one.
#pragma once

#include "platform/vss_requester.h"
#include "sup++/win/y_library.h"

class YVssApi : public TQ::YLibrary {
 public:
  // Loads the library; throws as TQ::YLibrary.
  YVssApi();

  // The requester object (one reference) or the failing HRESULT. A missing
  // entry point throws TQ::YError (SUP_EXC, 105).
  platform::HRESULT CreateVssBackupComponents(platform::IVssBackupComponents** requester) const;

 private:
  typedef platform::HRESULT (*CreateFn)(platform::IVssBackupComponents**);
  CreateFn m_create = nullptr;
};

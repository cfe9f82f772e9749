// The read-only brand record of this build.
#pragma once

#include "sup/core/sup_types.h"

struct _tagSYSOEM {
  uint32_t buildNumber;
  const char* buildDate;  // "dd-Mmm-yyyy"
  const char* companyName;
  const char* productName;
  const char* brandWord;  // short word used in messages and UI texts
  const char* productName2;
  const char* agentName;
  const char* filePrefix;  // the $prefix$ of module and program file names
  const char* traceFileName;
  const char* configFileName;
  const char* copyright;
  const char* osLicenceNotice;
  const char* versionText;  // major.minor.build
  const char* stamp;        // the default password, scrambled pair form (16 letters)
  uint32_t agentPort;
};

// The brand record. Never null.
SVCAPI const _tagSYSOEM* SvcGetOEMDataEx();
// Stores the record's address in *out (when out is not null). Returns 0.
SVCAPI uint32_t SvcGetOEMData(const _tagSYSOEM** out);
// The build number; also stored through number when it is not null.
SVCAPI uint32_t SvcGetBuildVersion(uint32_t* number);

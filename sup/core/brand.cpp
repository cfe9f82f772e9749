/*
 * Builds one constant record of product names, version and port on first use and hands out its
 * address. The getters share that single object, so the pointers they return stay good until
 * static objects are destroyed at exit.
 */
#include "sup/core/brand.h"

#include <cstdio>
#include <cstring>

#include "sup/codec/scrambler.h"

namespace {

const uint32_t kBuildNumber = 1;
const char kVersionText[] = "1.0.01";
const uint32_t kAgentPort = 5120;
// The default password when configuration.defaultPassword is empty; the
// record keeps it only in its scrambled form.
const char kStampText[] = "KTAGENT1";

// __DATE__ ("Mmm dd yyyy", day padded with a blank) as "dd-Mmm-yyyy".
void BuildDate(char out[12]) {
  // A date starting "Jul  4" gives "04-Jul"; the full result has 11 characters, so 12 bytes just
  // hold it with its null.
  const char* date = __DATE__;
  char day[3] = {date[4] == ' ' ? '0' : date[4], date[5], 0};
  std::snprintf(out, 12, "%s-%.3s-%.4s", day, date, date + 7);
}

// The record points into buildDate and stamp of the same object, so a copied Brand would still
// refer to the first one's arrays.
struct Brand {
  char buildDate[12];
  char stamp[17];
  _tagSYSOEM record;

  Brand() {
    BuildDate(buildDate);
    SvcEncrypt2(stamp, kStampText, sizeof stamp);
    record = _tagSYSOEM{kBuildNumber,
                        buildDate,
                        "Varnolt",
                        "Varnolt Backup Agent",
                        "Varnolt",
                        "Varnolt Backup Agent",
                        "ktagent",
                        "kt",
                        "kttrace.txt",
                        "ktconfig.ini",
                        "Copyright (c) Varnolt. All rights reserved.",
                        "This product uses licensed operating-system software.",
                        kVersionText,
                        stamp,
                        kAgentPort};
  }
};

const Brand& TheBrand() {
  // A local static is initialised once even when several threads make the first call together.
  static const Brand brand;
  return brand;
}

}  // namespace

const _tagSYSOEM* SvcGetOEMDataEx() { return &TheBrand().record; }

uint32_t SvcGetOEMData(const _tagSYSOEM** out) {
  if (out) *out = SvcGetOEMDataEx();
  return 0;
}

uint32_t SvcGetBuildVersion(uint32_t* number) {
  if (number) *number = kBuildNumber;
  return kBuildNumber;
}

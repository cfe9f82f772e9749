/*
 * Builds the per-job context of an Exchange database: base context first, then zeroed restore
 * options, then its PowerShell runner, whose failure ends the construction.
 */
#include "ods++/server/vam/exchange/y_exc_object_context.h"

#include <cstring>

#include "ods++/server/vam/exchange/exchange_names.h"
#include "ods++/server/vam/vss/vss_object.h"

YExcObjectContext::YExcObjectContext(const std::shared_ptr<YVssObject>& object,
                                     YJobContextBase* jobContext)
    : YVssObjectContext(object, jobContext) {
  std::memset(&restoreOptions, 0, sizeof(restoreOptions));
  powerShell.Reset(ExchangePowerShell());
}

YExcObjectContext::~YExcObjectContext() {}

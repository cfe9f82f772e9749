/*
 * Defines the job context's destructor out of line, with an empty body.
 */
#include "ods++/server/vam/core/win/job_context_least.h"

YJobContext::~YJobContext() {}

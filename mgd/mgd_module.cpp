// The module entry of "mgd". It is loaded only on demand, by
// TQ::YMgdMgr's autodetection; the loader and TQ::YMgdMgr enter through
// its driver entry.
#include "mgd/y_mgd_driver.h"
#include "sup++/service/y_module_entry.h"

KT_CLASS_MODULE_EXPORTS(PDriver)

// The module entry of "drm": the loader finds the library by its short
// name, autodetection asks its driver, and a started instance registers
// the service.
#include "dr/drm/y_drm_driver.h"
#include "sup++/service/y_module_entry.h"

KT_CLASS_MODULE_EXPORTS(PDrmDriver)

/*
 * Defines the module's manager pointer, which neither constructor nor destructor changes.
 */
#include "ods++/server/vam/core/y_vam_manager_least.h"

#include "ods++/server/vam/factory/y_root_container.h"

YVamManager* VamManager = nullptr;

YVamManager::YVamManager() {}

YVamManager::~YVamManager() {}

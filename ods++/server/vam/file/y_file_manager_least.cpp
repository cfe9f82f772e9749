#include "ods++/server/vam/file/y_file_manager_least.h"

YFileRestoreManager::~YFileRestoreManager() { AbortAtDestruction(); }

// The object classes the factory makes by name, beyond the file-system
// ones: the system state's, the disaster-recovery object and the
// application writers' containers and objects.
#pragma once

#include "ods++/server/vam/dr/y_dr_object.h"
#include "ods++/server/vam/exchange/y_exc_database_objects.h"
#include "ods++/server/vam/exchange/y_exc_rep_container.h"
#include "ods++/server/vam/hyperv/y_hyperv_container.h"
#include "ods++/server/vam/hyperv/y_hyperv_object.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/sql/y_sql_container_instance.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sysstate/y_acd_lw_container.h"
#include "ods++/server/vam/sysstate/y_acd_lw_object.h"
#include "ods++/server/vam/sysstate/y_acd_object.h"
#include "ods++/server/vam/sysstate/y_boot_cfg_object.h"
#include "ods++/server/vam/sysstate/y_com_object.h"
#include "ods++/server/vam/sysstate/y_dfs_container.h"
#include "ods++/server/vam/sysstate/y_dfs_object.h"
#include "ods++/server/vam/sysstate/y_evt_log_object.h"
#include "ods++/server/vam/sysstate/y_frs_container.h"
#include "ods++/server/vam/sysstate/y_frs_object.h"
#include "ods++/server/vam/sysstate/y_registry_object.h"

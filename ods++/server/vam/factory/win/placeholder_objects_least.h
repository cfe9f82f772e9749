// The object classes the factory makes by name whose own behaviour comes
// later: each is a file object with the base behaviour. Those backed by a
// snapshot writer are snapshot writer objects, and the writer containers
// VSS containers, so that type tests and the children hold already.
#pragma once

#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/vss/vss_container.h"
#include "ods++/server/vam/vss/vss_object.h"

#define KT_PLACEHOLDER_OBJECT(name, base)                                                  \
  class name : public base {                                                               \
   public:                                                                                 \
    name(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info) \
        : base(parent, info) {}                                                            \
  }

#include "ods++/server/vam/dr/y_dr_object.h"                   // built
#include "ods++/server/vam/exchange/y_exc_database_objects.h"  // built
#include "ods++/server/vam/hyperv/y_hyperv_object.h"           // built
#include "ods++/server/vam/sysstate/y_acd_lw_object.h"         // built
#include "ods++/server/vam/sysstate/y_acd_object.h"            // built
#include "ods++/server/vam/sysstate/y_boot_cfg_object.h"       // built
#include "ods++/server/vam/sysstate/y_com_object.h"            // built
#include "ods++/server/vam/sysstate/y_dfs_object.h"            // built
#include "ods++/server/vam/sysstate/y_evt_log_object.h"        // built
#include "ods++/server/vam/sysstate/y_frs_object.h"            // built
#include "ods++/server/vam/sysstate/y_registry_object.h"       // built
#include "ods++/server/vam/sql/y_sql_object.h"                 // built
#include "ods++/server/vam/exchange/y_exc_rep_container.h"     // built
#include "ods++/server/vam/hyperv/y_hyperv_container.h"        // built
#include "ods++/server/vam/sysstate/y_acd_lw_container.h"      // built
#include "ods++/server/vam/sysstate/y_dfs_container.h"         // built
#include "ods++/server/vam/sysstate/y_frs_container.h"         // built
#include "ods++/server/vam/sql/y_sql_container.h"              // built
#include "ods++/server/vam/sql/y_sql_container_instance.h"     // built

#undef KT_PLACEHOLDER_OBJECT

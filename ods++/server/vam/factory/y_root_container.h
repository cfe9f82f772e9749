// The root of the object tree, with a snapshot manager of its own that
// lists the writers before each refresh, for the VSS containers to bind
// their children to.
#pragma once

#include "ods++/server/vam/object/y_root_container_base.h"
#include "ods++/server/vam/vss/vss_manager.h"

class YRootContainer : public YRootContainerBase {
 public:
  YRootContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YRootContainerBase(parent, info) {}
  ~YRootContainer() override {}

  void RefreshObjects() override {
    m_vssManager.InitializeForListing();
    YRootContainerBase::RefreshObjects();
  }

  YVssManager& VssMgr() { return m_vssManager; }

 private:
  YVssManager m_vssManager;
};

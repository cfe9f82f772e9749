// The root of the object tree, with a snapshot manager of its own for
// listing writers before a refresh.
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

 private:
  YVssManager m_vssManager;
};

// The volume agent's object model against the scripted catalog: the
// "xxxvam" catalogue, this node registered as the catalog's host
// ("node1", class 1027, with no parent), a prepared view, and a manager
// started on the test's tree that goes before the suite counts what is
// left.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "dtb/test/support/catalog_suite.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup/test/support/node_object_id.h"
#include "support/catalogue_writers.h"
#include "support/object_tree.h"
#include "support/task_record.h"
#include "support/vam_suite.h"

class VamCatalogSuite : public CatalogSuite {
 protected:
  static void SetUpTestSuite() {
    CatalogSuite::SetUpTestSuite();
    loaded_ = LoadVamMessages();
    // The first task handle grows the handle table for the whole run.
    TaskRecord warm;
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(57);
    CatalogSuite::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_EQ(loaded_, 0u);
    MapDatabaseFolder();  // before the suite counts the live blocks
    CatalogSuite::SetUp();
    SetNodeObjectId(ScriptedCatalog::HostId());
    catalog_->PutAt(ScriptedCatalog::HostId(), "node1", 1027);
    view_ = PreparedView();
    scope_.emplace();
  }
  void TearDown() override {
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    SetNodeObjectId(_tagGuid{});
    // Volume contexts a job's mount-point map cached are not the test's.
    TQ::YEvent::Raise(0x40002, TQ::YVariant());
    CatalogSuite::TearDown();
    SvcSetPathMap(PATHDATABASE, nullptr);
  }

  YVamManager& manager() { return scope_->manager(); }
  // Starts the manager: the whole tree of the running version, its writer
  // children listed from writers that match the catalogue.
  std::shared_ptr<YRootContainer> Start() {
    manager().Initialize();
    ListCatalogueWriters(manager());
    return manager().GetRootContainer();
  }

  static inline uint32_t loaded_ = 0;
  uint64_t view_ = 0;
  std::optional<ManagerScope> scope_;
};

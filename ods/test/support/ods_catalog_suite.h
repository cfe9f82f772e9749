// The scripted catalog's suite with the scripted object data stream
// service registered beside it, for the classes that use both: the
// catalog for their views and tickets, the service over the catalog
// context's own connection.
#pragma once

#include <memory>

#include "dtb/test/support/catalog_suite.h"
#include "ods/test/support/scripted_ods.h"

class OdsCatalogSuite : public CatalogSuite {
 protected:
  static void SetUpTestSuite() {
    CatalogSuite::SetUpTestSuite();
    ScriptedOds::AllocateInstance();
  }
  static void TearDownTestSuite() {
    ScriptedOds::ReleaseInstance();
    CatalogSuite::TearDownTestSuite();
  }

  void SetUp() override {
    CatalogSuite::SetUp();
    ods_ = std::make_unique<ScriptedOds>();
  }
  void TearDown() override {
    ods_.reset();
    CatalogSuite::TearDown();
  }

  std::unique_ptr<ScriptedOds> ods_;
};

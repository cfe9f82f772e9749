// A fresh catalog for each test: the files in a new database directory,
// the built-in classes, the global view and the root, with the catalog
// lock held (each test's changes commit at its end, or at Commit()).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "dtb/service/add_object.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/get_object.h"
#include "dtb/service/requests.h"
#include "dtb/service/startup.h"
#include "dtb/service/well_known_objects.h"
#include "dtb/test/support/catalog_files_suite.h"

template <typename Start>
class CatalogFixtureOn : public CatalogFilesSuiteOn<Start> {
 protected:
  void SetUp() override {
    this->FreshDb();
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    PrvClearClassTable();
    ASSERT_EQ(PrvInitServerClasses(), 0u);
    ASSERT_EQ(PrvInitViews(0), 0u);
    ASSERT_EQ(PrvSetupObjects(nullptr), 0u);
    root_ = PrvRootObjectId();
    ASSERT_EQ(DtbClsGetRequest(0, 0, &request_), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(PrvUnlockCatalog(), 0u);
    DtbClsPutRequest(&request_);
    PrvReleaseViews(true);
    PrvClearClassTable();
    PrvCloseDatabase();
  }

  static void Commit() {
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
  }

  uint32_t Add(const _tagGuid& parent, uint32_t classId, const std::string& name, _tagGuid* id,
               uint32_t options = 0, _tagDTBREQUEST* request = nullptr) {
    return DtbClsAddSimpleObject(request ? request : &request_, &parent, options, classId, 0,
                                 name.c_str(), id);
  }

  _tagDTBOBJECT_WHOLE Get(const _tagGuid& id, uint32_t options = 0, uint32_t* status = nullptr,
                          _tagDTBREQUEST* request = nullptr) {
    _tagDTBOBJECT_WHOLE object = {};
    uint32_t result = DtbClsGetObject(request ? request : &request_, &id, options, &object.object);
    if (status)
      *status = result;
    else
      EXPECT_EQ(result, 0u);
    return object;
  }

  static bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

  bool Exists(const _tagGuid& id) {
    _tagDTBPRIMARY primary;
    return DtbClsReadPrimary(&request_, &id, &primary) == 0;
  }
  // Whether the object has a stored value of the property.
  bool Stored(const _tagGuid& id, uint32_t property) {
    uint8_t value[DTB_PROPERTY_VALUE_SIZE];
    uint32_t delivered = 0;
    return DtbClsGetPropertyEx(&request_, &id, nullptr, property, sizeof(value),
                               DTB_PROP_STORED_ONLY, &delivered, value) == 0 &&
           delivered != 0;
  }
  // Nothing of the change so far has been written to a catalog file.
  static bool NothingWritten() {
    for (bool joined : DtbState().inBatch)
      if (joined) return false;
    return true;
  }

  _tagDTBREQUEST request_ = {};
  _tagGuid root_ = {};
};

using CatalogFixture = CatalogFixtureOn<LibrarySuite>;

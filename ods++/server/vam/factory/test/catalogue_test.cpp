/*
 * Builds the class catalogue under chosen Windows versions, configurations and message states and
 * checks the resulting tree of records. The usual course is to set the surroundings through the
 * VamSuite fixture, construct a YClassFactory, call BuildCatalogue and read the tree from
 * GetCatalogueRoot. That order matters because version, setting and message texts are taken during
 * the build, not on later reads. Expected row counts and positions are written out as literals, so
 * adding or moving a catalogue row means updating them here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "support/vam_suite.h"

namespace {

// Keeps catalogue order, so comparing the result with a list checks order as well as content.
std::vector<std::string> ClassNames(const YObjectInfo& record) {
  std::vector<std::string> names;
  for (const auto& child : record.m_children) names.push_back(child->m_className.c_str());
  return names;
}

// Gives the first child of that class, or nullptr if there is none. The pointer is borrowed from
// the tree, so the tree must outlive it; callers that dereference it directly count on the row
// being there.
const YObjectInfo* Child(const YObjectInfo& record, const char* className) {
  for (const auto& child : record.m_children)
    if (child->m_className == className) return child.get();
  return nullptr;
}

class CatalogueTest : public VamSuite {};

TEST_F(CatalogueTest, RecordsStartAtTheirResetValues) {
  YObjectInfo record;
  EXPECT_EQ(record.m_classId, 1815u);
  EXPECT_EQ(record.m_restoreOrder, 7500u);
  EXPECT_EQ(record.m_streamCount, 1u);
  EXPECT_TRUE(record.m_writerId.IsNull());
  EXPECT_TRUE(record.m_children.empty());

  // Moves fields off their defaults first, so that the checks after Reset cannot pass merely
  // because nothing had changed.
  record.m_classId = 1814;
  record.m_restoreOrder = 1;
  record.m_alternateNames.push_back("x");
  record.m_children.push_back(std::make_shared<YObjectInfo>());
  record.m_perObjectSnapshot = 1;
  record.Reset();
  EXPECT_EQ(record.m_classId, 1815u);
  EXPECT_EQ(record.m_restoreOrder, 7500u);
  EXPECT_TRUE(record.m_alternateNames.empty());
  EXPECT_TRUE(record.m_children.empty());
  EXPECT_EQ(record.m_perObjectSnapshot, 0u);

  YObjectInfoBase base;
  EXPECT_EQ(base.m_restoreOrder, 15000u);
  EXPECT_STREQ(base.GetClassTag(), "YObjectInfoBase");
}

TEST_F(CatalogueTest, SystemStateRowsFollowTheOsVersion) {
  struct Case {
    uint32_t major, minor;
    size_t rows;
    uint64_t systemFilesSize;
  };
  // The count starts at 28 for 5.2; 6.0 adds YDrObject (29), 6.1 YClusterDatabase (30) and 6.2 six
  // more rows (36), and 10.0 adds nothing further. The size steps from 1024 MiB to 10240 MiB above
  // 5.2.
  for (const Case& c : {Case{5, 2, 28, 1073741824ull}, Case{6, 0, 29, 10737418240ull},
                        Case{6, 1, 30, 10737418240ull}, Case{6, 2, 36, 10737418240ull},
                        Case{10, 0, 36, 10737418240ull}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    SetOsVersion(c.major, c.minor);
    YClassFactory factory;
    factory.BuildCatalogue();
    const YObjectInfo& root = *factory.GetCatalogueRoot();
    EXPECT_EQ(root.m_className, "YRootContainer");
    // ASSERT rather than EXPECT, since the lines below take the first child as the system state
    // and dereference it.
    ASSERT_EQ(ClassNames(root),
              (std::vector<std::string>{"YSysStateContainer", "YHyperVContainer", "YOsFilterObject",
                                        "YFsContainer", "YExcContainer", "YExcRepContainer",
                                        "YSqlContainer"}));
    const YObjectInfo& state = *root.m_children.front();
    EXPECT_EQ(state.m_children.size(), c.rows);
    EXPECT_EQ(state.m_containerMode, 2u);
    EXPECT_EQ(Child(state, "YSysFileObject")->m_defaultSize, c.systemFilesSize);
    EXPECT_EQ(ClassNames(state).back(), "YAcdLwContainer");
    EXPECT_EQ(Child(state, "YDrObject") != nullptr, c.major >= 6);
  }
}

TEST_F(CatalogueTest, BelowServer2003OnlyTheFileAndApplicationRows) {
  // 5.1 falls just under the 0x502 limit in BuildCatalogue, so the system state and Hyper-V rows
  // are left out.
  SetOsVersion(5, 1);
  YClassFactory factory;
  factory.BuildCatalogue();
  EXPECT_EQ(ClassNames(*factory.GetCatalogueRoot()),
            (std::vector<std::string>{"YOsFilterObject", "YFsContainer", "YExcContainer",
                                      "YExcRepContainer", "YSqlContainer"}));
}

TEST_F(CatalogueTest, RowsCarryTheirFields) {
  SetOsVersion(6, 2);
  YClassFactory factory;
  factory.BuildCatalogue();
  const YObjectInfo& root = *factory.GetCatalogueRoot();
  const YObjectInfo& state = *Child(root, "YSysStateContainer");
  EXPECT_EQ(state.m_displayName, "System State");

  // Position 5 is the same for every version that has a system state, because the first
  // version-dependent row, YDrObject, comes after it.
  const YObjectInfo& wmi = **std::next(state.m_children.begin(), 5);
  EXPECT_EQ(wmi.m_subclassId, 5);
  EXPECT_EQ(wmi.m_writerId.GetString(), "A6AD56C2-B509-4E6C-BB19-49D8F43532F0");
  ASSERT_EQ(wmi.m_alternateNames.size(), 1u);
  EXPECT_EQ(wmi.m_alternateNames.front(), "Windows Management Insturmentation");
  EXPECT_EQ(Child(state, "YRegistryObject")->m_restoreOrder, 30000u);
  EXPECT_EQ(Child(state, "YRsmObject")->m_objectFlags, 0x12u);

  const YObjectInfo& fs = *Child(root, "YFsContainer");
  EXPECT_EQ(fs.m_classId, 1814u);
  EXPECT_EQ(fs.m_objectFlags, 0x60u);
  EXPECT_EQ(fs.m_streamCount, 3u);
  EXPECT_TRUE(fs.m_allowFileFailures);
  EXPECT_EQ(fs.m_displayName, "File Systems");

  const YObjectInfo& exchange = *Child(root, "YExcContainer");
  EXPECT_EQ(exchange.m_writerInstanceName, "Exchange Information Store");
  EXPECT_EQ(ClassNames(exchange),
            (std::vector<std::string>{"YExcMBDBObject", "YExcPubFolderDBObject"}));
  EXPECT_EQ(exchange.m_children.front()->m_defaultSize, 1232896u);
  // Built with name id 0, which gives an empty name without a message lookup.
  EXPECT_TRUE(exchange.m_children.front()->m_displayName.GetLength() == 0);

  const YObjectInfo& sql = *Child(root, "YSqlContainer");
  const YObjectInfo& instance = *sql.m_children.front();
  EXPECT_EQ(instance.m_containerMode, 3u);
  EXPECT_EQ(instance.m_children.front()->m_className, "YSqlObject");

  const YObjectInfo& hyperV = *Child(root, "YHyperVContainer");
  EXPECT_EQ(hyperV.m_children.front()->m_perObjectSnapshot, 1u);
  EXPECT_EQ(hyperV.m_children.front()->m_streamCount, 3u);
}

TEST_F(CatalogueTest, EventLogRowNamesTheClassOfTheBuild) {
  SetOsVersion(6, 1);
  YClassFactory factory;
  factory.BuildCatalogue();
  const YObjectInfo& state = *factory.GetCatalogueRoot()->m_children.front();
  // Position 10 holds from 6.0 on; on 5.2 YDrObject is absent and the row would be at 9.
  const YObjectInfo& eventLogs = **std::next(state.m_children.begin(), 10);
  EXPECT_EQ(eventLogs.m_subclassId, 9);
  EXPECT_EQ(eventLogs.m_objectFlags, 0x10u);
#if KT_VAM_WINVER >= 0x600
  EXPECT_EQ(eventLogs.m_className, "YEvtLogObject");
#else
  EXPECT_EQ(eventLogs.m_className, "YVssEvtObject");
#endif
}

TEST_F(CatalogueTest, ExchangePerObjectSnapshotIsReadWhenBuilding) {
  for (const char* text : {"", "[configuration]\nExchangePerObjectSnapshot=yes\n",
                           "[configuration]\nExchangePerObjectSnapshot=no\n"}) {
    SCOPED_TRACE(text);
    // Written before the build, since BuildCatalogue reads the setting once and stores it in the
    // rows.
    WriteConfiguration(text);
    YClassFactory factory;
    factory.BuildCatalogue();
    const uint32_t expected = std::string(text).find("yes") != std::string::npos ? 1 : 0;
    int databases = 0;
    for (const char* container : {"YExcContainer", "YExcRepContainer"})
      for (const auto& database : Child(*factory.GetCatalogueRoot(), container)->m_children) {
        EXPECT_EQ(database->m_perObjectSnapshot, expected);
        ++databases;
      }
    // Two containers with two databases each; the count shows that the loop above did compare
    // rows.
    EXPECT_EQ(databases, 4);
  }
  // Puts back an empty configuration, so the last text does not carry over.
  WriteConfiguration("");
}

TEST_F(CatalogueTest, UnresolvedNamesTakeTheMarkerText) {
  // The group is unloaded just while the catalogue is built, because names are resolved then;
  // reloading it before the checks puts the result back in the fixture's loaded_.
  SvcUnloadMessage(kGroup);
  YClassFactory factory;
  factory.BuildCatalogue();
  loaded_ = SvcLoadMessage(kGroup, "xxxvam");
  const YObjectInfo& fs = *Child(*factory.GetCatalogueRoot(), "YFsContainer");
  EXPECT_EQ(fs.m_displayName, "*BADGRP*");
  EXPECT_EQ(fs.m_subclassId, 7);
}

TEST_F(CatalogueTest, ABuildStartsFromAFreshRoot) {
  YClassFactory factory;
  EXPECT_EQ(factory.GetCatalogueRoot()->m_className.GetLength(), 0u);
  factory.BuildCatalogue();
  // Holding the first root keeps it alive through the second build, so its address cannot be
  // reused and the comparison of pointers means something.
  std::shared_ptr<YObjectInfo> first = factory.GetCatalogueRoot();
  factory.BuildCatalogue();
  EXPECT_NE(first, factory.GetCatalogueRoot());
  EXPECT_EQ(first->m_children.size(), factory.GetCatalogueRoot()->m_children.size());
}

}  // namespace

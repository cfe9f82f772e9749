// The disaster-recovery object's backup half: its own context, the model
// collected at initialisation, and the serverInfo element its object XML
// ends with.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/dr/y_dr_object.h"
#include "ods++/server/vam/dr/y_dr_object_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

class DrObjectTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    SetOsVersion(6, 1);
    scope_.manager().Initialize();
    auto state = scope_.manager().GetRootContainer()->FindObject(TQ::YString("System State"));
    ASSERT_NE(state, nullptr);
    object_ = std::dynamic_pointer_cast<YDrObject>(state->FindObject("Disaster Recovery"));
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    object_.reset();
    scope_.manager().Deinitialize();
    VamSuite::TearDown();
  }

  ManagerScope scope_;
  std::shared_ptr<YDrObject> object_;
  YJobContextBase job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(DrObjectTest, TheObjectXmlEndsWithTheModelCollectedAtInitialisation) {
  auto context = object_->CreateObjectContext(&job_);
  auto* dr = dynamic_cast<YDrObjectContext*>(context.get());
  ASSERT_NE(dr, nullptr);
  EXPECT_EQ(dr->m_serverInfo.GetVersion(), "1.0");

  object_->BackupInitialize(context);
  EXPECT_EQ(dr->m_serverInfo.GetSystemRoot(), "C:\\Windows");
  EXPECT_EQ(dr->m_serverInfo.GetP2VStatus(), "ERROR");  // no driver files on this machine
  EXPECT_TRUE(context->m_filesToBackup.empty());

  context->SetObjectXml("<Object name=\"Disaster Recovery\" />");
  object_->PopulateObjectXml(context);
  const TiXmlElement* root = context->m_objectXml.RootElement();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->LastChild(), nullptr);
  EXPECT_STREQ(root->LastChild()->Value(), "serverInfo");
  EXPECT_NE(root->FirstChildElement("ObjectPath"), nullptr);
  EXPECT_STREQ(root->LastChild()->ToElement()->Attribute("systemRoot"), "C:\\Windows");
}

TEST_F(DrObjectTest, AContextThatWasNotInitialisedWritesAnEmptyModel) {
  auto context = object_->CreateObjectContext(&job_);
  context->SetObjectXml("<Object />");
  object_->PopulateObjectXml(context);
  const TiXmlElement* info = context->m_objectXml.RootElement()->FirstChildElement("serverInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->Attribute("systemRoot"), "");
  EXPECT_EQ(info->FirstChild(), nullptr);
  // Without a root element nothing is written, and nothing fails.
  context->SetObjectXml("");
  object_->PopulateObjectXml(context);
  EXPECT_EQ(context->m_objectXml.RootElement(), nullptr);
}

}  // namespace

// The scripted snapshot service: reached through "vssapi.dll", its results
// in turn, its record of calls and the document that added components make.
#include "platform/vss_requester.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "platform/module_library.h"
#include "platform/test/support/temp_machine.h"
#include "platform/utf16_text.h"

namespace {

// One writer instance with one component. Its two ids are the ones the tests build with Guid().
// The instance name is given only here, so finding it in the saved document shows that the service
// looked it up.
const char kWriters[] = R"(<writers>
 <writer classId="a1a1a1a1-0000-0000-0000-000000000001"
         instanceId="b1b1b1b1-0000-0000-0000-000000000001" name="W" instanceName="One">
  <component name="Log" logicalPath="DB"/>
 </writer>
</writers>)";

typedef platform::HRESULT (*CreateFn)(platform::IVssBackupComponents**);

// Sets the first eight hex digits and the last two and leaves the rest zero: Guid(0xa1a1a1a1, 1)
// is a1a1a1a1-0000-0000-0000-000000000001.
GUID Guid(uint32_t data1, uint8_t last) {
  GUID guid{};
  guid.Data1 = data1;
  guid.Data4[7] = last;
  return guid;
}

// Takes over the string and frees it, so the caller must not use or free it again. The checks of
// LiveSysStrings() count on this.
std::string Text(platform::BSTR text) {
  std::string narrow;
  platform::Utf16ToUtf8Text(text, &narrow);
  platform::SysFreeString(text);
  return narrow;
}

TEST(VssRequesterTest, ResultsComeInTurnAndEveryCallIsRecorded) {
  TempMachine machine;
  machine.MakeFile("vss/writers.xml", kWriters);
  // Each key names a method and lists its results by call, separated by commas. The first count
  // call fails with 0x80042301, the second returns 0, and later ones repeat that 0.
  machine.MakeFile("vss/script.ini",
                   "[results]\nIVssBackupComponents::GetWriterMetadataCount=0x80042301,0\n"
                   "IVssBackupComponents::SaveAsXML=0,0:,0\n");
  HANDLE library = platform::LoadLibrary("VSSAPI");
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<CreateFn>(
      platform::GetProcAddress(library, "CreateVssBackupComponentsInternal"));
  ASSERT_NE(create, nullptr);
  platform::IVssBackupComponents* requester = nullptr;
  ASSERT_EQ(create(&requester), 0);

  // One writer cannot give a count of 7, so an untouched variable is told apart from a written
  // one.
  uint32_t count = 7;
  EXPECT_EQ(requester->GetWriterMetadataCount(&count), platform::HRESULT(0x80042301));
  EXPECT_EQ(count, 7u) << "a failed call hands nothing out";
  EXPECT_EQ(requester->GetWriterMetadataCount(&count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(requester->GetWriterMetadataCount(&count), 0) << "the last result repeats";

  const GUID writer = Guid(0xa1a1a1a1, 1), instance = Guid(0xb1b1b1b1, 1);
  EXPECT_EQ(requester->AddComponent(instance, writer, 1, u"DB", u"Log"), 0);
  // Other is not among the components in writers.xml, yet it is accepted. Both calls name the same
  // instance, so they become two COMPONENT elements under one writer entry.
  EXPECT_EQ(requester->AddComponent(instance, writer, 2, u"DB", u"Other"), 0);
  platform::BSTR xml = nullptr;
  ASSERT_EQ(requester->SaveAsXML(&xml), 0);
  TiXmlDocument document;
  document.Parse(Text(xml).c_str());
  const TiXmlElement* entry = document.RootElement()->FirstChildElement("WRITER_COMPONENTS");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Attribute("instanceName"), "One");
  EXPECT_EQ(entry->NextSiblingElement("WRITER_COMPONENTS"), nullptr) << "one entry per instance";
  EXPECT_STREQ(
      entry->FirstChildElement("COMPONENT")->NextSiblingElement()->Attribute("componentName"),
      "Other");
  // Cleared because Text() has freed the old string, and the null check below needs a known start.
  xml = nullptr;
  EXPECT_EQ(requester->SaveAsXML(&xml), 0);
  EXPECT_EQ(xml, nullptr) << "\"0:\" succeeds without a document";

  EXPECT_EQ(requester->Release(), 0u);
  EXPECT_EQ(platform::LiveVssObjects(), 0u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
  EXPECT_TRUE(platform::FreeLibrary(library));
  // The record is exact and in order. A failed call is in it as well, and AddComponent also
  // carries its instance, writer, type, path and name. It has to be read after Release(), its last
  // entry, and it is still there once the library is freed.
  EXPECT_EQ(platform::VssCalls(),
            (std::vector<std::string>{
                "CreateVssBackupComponentsInternal", "IVssBackupComponents::GetWriterMetadataCount",
                "IVssBackupComponents::GetWriterMetadataCount",
                "IVssBackupComponents::GetWriterMetadataCount",
                "IVssBackupComponents::AddComponent b1b1b1b1-0000-0000-0000-000000000001 "
                "a1a1a1a1-0000-0000-0000-000000000001 1 DB Log",
                "IVssBackupComponents::AddComponent b1b1b1b1-0000-0000-0000-000000000001 "
                "a1a1a1a1-0000-0000-0000-000000000001 2 DB Other",
                "IVssBackupComponents::SaveAsXML", "IVssBackupComponents::SaveAsXML",
                "IVssBackupComponents::Release"}));
}

TEST(VssRequesterTest, WithoutAFixtureThereAreNoWritersAndEveryCallSucceeds) {
  TempMachine machine;
  platform::IVssBackupComponents* requester = nullptr;
  ASSERT_EQ(platform::CreateVssBackupComponents(&requester), 0);
  uint32_t count = 7;
  EXPECT_EQ(requester->GetWriterMetadataCount(&count), 0);
  EXPECT_EQ(count, 0u);
  platform::IVssExamineWriterMetadata* metadata = nullptr;
  GUID instance{};
  // With no writers even index 0 is out of range. The pointer stays null, so there is nothing to
  // release.
  EXPECT_EQ(requester->GetWriterMetadata(0, &instance, &metadata), platform::kComInvalidArgument);
  EXPECT_EQ(metadata, nullptr);
  platform::IVssAsync* async = nullptr;
  ASSERT_EQ(requester->GatherWriterMetadata(&async), 0);
  platform::HRESULT status = 0;
  // The operation already reports itself finished when it is handed out, without a wait.
  EXPECT_EQ(async->QueryStatus(&status, nullptr), 0);
  EXPECT_EQ(status, platform::VSS_S_ASYNC_FINISHED);
  async->Release();
  requester->Release();
  EXPECT_EQ(platform::LiveVssObjects(), 0u);
}

TEST(VssRequesterTest, PartialFilesMarkedDifferentialComeAfterADifferentialSnapshot) {
  TempMachine machine;
  machine.MakeFile("vss/writers.xml", R"(<writers>
 <writer classId="a1a1a1a1-0000-0000-0000-000000000001"
         instanceId="b1b1b1b1-0000-0000-0000-000000000001" name="W">
  <component name="db1" logicalPath="HOST">
   <partial path="F:\SQL" fileName="db1.ldf" ranges="0:1"/>
   <partial path="F:\SQL" fileName="db1.mdf" ranges="0:4096" differential="1"/>
  </component>
 </writer>
</writers>)");
  const GUID writer = Guid(0xa1a1a1a1, 1), instance = Guid(0xb1b1b1b1, 1);
  // The partial files of the document's component, by name.
  const auto partials = [](platform::IVssBackupComponents* requester) {
    std::vector<std::string> names;
    platform::IVssWriterComponentsExt* components = nullptr;
    platform::IVssComponent* component = nullptr;
    // A failed step leaves the list empty, which matches none of the expected rows.
    if (requester->GetWriterComponents(0, &components) != 0) return names;
    if (components->GetComponent(0, &component) == 0) {
      uint32_t count = 0;
      component->GetPartialFileCount(&count);
      for (uint32_t i = 0; i < count; ++i) {
        platform::BSTR path = nullptr, name = nullptr, ranges = nullptr, metadata = nullptr;
        component->GetPartialFile(i, &path, &name, &ranges, &metadata);
        // Text() frees the name; the three other strings are freed by hand, since the test ends by
        // checking that none is left.
        names.push_back(Text(name));
        for (platform::BSTR text : {path, ranges, metadata}) platform::SysFreeString(text);
      }
      component->Release();
    }
    components->Release();
    return names;
  };
  // Only the second row meets both conditions for the file marked differential: backup type 3 and
  // a snapshot taken. Type 3 without a snapshot, or type 1 with one, reports just db1.ldf.
  const struct {
    uint32_t backupType;
    bool snapshot;
    std::vector<std::string> reported;
  } cases[] = {
      {3, false, {"db1.ldf"}},
      {3, true, {"db1.ldf", "db1.mdf"}},
      {1, true, {"db1.ldf"}},
  };
  // Each row gets a requester of its own, so the backup state, component and snapshot of one row
  // do not carry over to the next.
  for (const auto& row : cases) {
    platform::IVssBackupComponents* requester = nullptr;
    ASSERT_EQ(platform::CreateVssBackupComponents(&requester), 0);
    EXPECT_EQ(requester->SetBackupState(true, false, row.backupType, true), 0);
    EXPECT_EQ(requester->AddComponent(instance, writer, 1, u"HOST", u"db1"), 0);
    if (row.snapshot) {
      platform::IVssAsync* async = nullptr;
      ASSERT_EQ(requester->DoSnapshotSet(&async), 0);
      async->Release();
    }
    EXPECT_EQ(partials(requester), row.reported) << row.backupType << row.snapshot;
    requester->Release();
  }
  EXPECT_EQ(platform::LiveVssObjects(), 0u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
}

}  // namespace

/*
 * Builds the in-memory catalogue of the Windows object classes: a tree of YObjectInfo records
 * telling how the classes nest and what writer, name, flags and default size they have.
 * BuildCatalogue starts from the root the base class prepares, then appends the groups made by the
 * helper functions, choosing some rows by the running Windows version. The helpers share Row,
 * which fills one record, and WithChild, which nests one under another. Names and the Exchange
 * snapshot setting are read during the build, so messages and configuration must be in place
 * before the call.
 */
#include "ods++/server/vam/factory/win/y_class_factory.h"

#include "sup++/config/y_profile.h"
#include "sup/core/os_version.h"
#include "sup/trace/message_text.h"

namespace {

// The name a catalogue row takes: the message text as the service gives
// it, a marker text included.
TQ::YString MessageName(uint32_t id) {
  // Id 0 marks a row without a name of its own, such as the Exchange databases.
  if (id == 0) return TQ::YString();
  const char* text = SvcGetMessagePtr(id);
  return text ? TQ::YString(text) : TQ::YString();
}

// Fields not given here keep the record's reset values, for example m_restoreOrder 7500 and
// m_streamCount 1; callers that need others change them afterwards. A null writerId leaves the
// null id, for rows with no writer.
std::shared_ptr<YObjectInfo> Row(const char* className, uint32_t classId, uint16_t subclassId,
                                 uint32_t flags, const char* writerId, uint32_t nameId,
                                 uint64_t defaultSize) {
  auto row = std::make_shared<YObjectInfo>();
  row->m_className = className;
  row->m_classId = classId;
  row->m_subclassId = subclassId;
  row->m_objectFlags = flags;
  if (writerId) row->m_writerId = TQ::YWinUtil::YWinGuid(TQ::YString(writerId));
  row->m_displayName = MessageName(nameId);
  row->m_defaultSize = defaultSize;
  return row;
}

// A subclass id has meaning only beside its class id: 7 is YFsContainer under C and YSysFileObject
// under O.
constexpr uint32_t C = OBJINFO_CLASS_CONTAINER;
constexpr uint32_t O = OBJINFO_CLASS_OBJECT;
// 64 bits wide, so that 10240 * MiB, which is 10737418240, does not overflow 32 bits.
constexpr uint64_t MiB = 1048576;

const char* const kHyperVWriter = "66841CD4-6DED-4F4B-8F17-FD23F8DDC3DE";
const char* const kExchangeWriter = "76FE1AC4-15F7-4BCD-987E-8E1ACB462FB7";
const char* const kSqlWriter = "A65FAA63-5EA8-4EBC-9DBD-A0C4DB26912A";

#if KT_VAM_WINVER >= 0x600
// Chosen when compiling, by KT_VAM_WINVER, not by the Windows version at run time; both names have
// a row in the class table.
const char* const kEventLogClass = "YEvtLogObject";
#else
const char* const kEventLogClass = "YVssEvtObject";
#endif

// A writer-backed container with its one child row.
std::shared_ptr<YObjectInfo> WithChild(std::shared_ptr<YObjectInfo> container,
                                       std::shared_ptr<YObjectInfo> child) {
  container->m_children.push_back(std::move(child));
  return container;
}

// The version holds the major number in the high byte and the minor in the low one, so 6.1 is
// 0x601. The list has 28 rows on 5.2, 29 on 6.0, 30 on 6.1 and 36 from 6.2. The catalogue tests
// read some rows by position, so their order matters.
std::shared_ptr<YObjectInfo> SystemState(uint32_t os) {
  auto state = Row("YSysStateContainer", C, 1, 0, nullptr, 0x390027, 0);
  state->m_containerMode = 2;
  auto& rows = state->m_children;
  rows.push_back(Row("YVssObject", O, 2, 0, "59B1F0CF-90EF-465F-9609-6CA8B2938366", 0x390006, MiB));
  rows.push_back(Row("YVssObject", O, 1, 0, "2A40FD15-DFCA-4AA8-A654-1F8C654603F6", 0x390007, MiB));
  auto registry =
      Row("YRegistryObject", O, 3, 0, "AFBAB4A2-367D-4D15-A586-71DBB18F8485", 0x390008, 400 * MiB);
  // Set apart from the other rows here, which stay at 7500.
  registry->m_restoreOrder = 30000;
  rows.push_back(registry);
  rows.push_back(
      Row("YComObject", O, 4, 0, "542DA469-D3E1-473C-9F4F-7847F01FC64F", 0x390009, 3 * MiB));
  rows.push_back(
      Row("YVssObject", O, 34, 0x0A, "CD3F2362-8BEF-46C7-9181-D62844CDC062", 0x39000A, 0));
  auto wmi =
      Row("YVssObject", O, 5, 0, "A6AD56C2-B509-4E6C-BB19-49D8F43532F0", 0x39000B, 100 * MiB);
  wmi->m_alternateNames.push_back("Windows Management Insturmentation");
  rows.push_back(wmi);
  rows.push_back(
      Row("YVssObject", O, 35, 0x0A, "4969D978-BE47-48B0-B100-F328F07AC1E0", 0x39000C, 0));
  // Sits in the middle of the list: from 6.0 on, the rows after it move down one place, the event
  // logs from position 9 to 10.
  if (os >= 0x600) rows.push_back(Row("YDrObject", O, 32, 0, nullptr, 0x39000E, 50 * MiB));
  rows.push_back(
      Row("YBootCfgObject", O, 6, 0, "BE000CBE-11FE-4426-9C58-531AA6355FC4", 0x39000D, 50 * MiB));
  rows.push_back(
      Row("YVssObject", O, 36, 0x0A, "4DC3BDD4-AB48-4D07-ADB0-3BEE2926FD7F", 0x390010, 0));
  auto eventLogs = Row(kEventLogClass, O, 9, 0x10, nullptr, 0x390015, 150 * MiB);
  eventLogs->m_allowFileFailures = true;
  rows.push_back(eventLogs);
  rows.push_back(Row("YRsmObject", O, 8, 0x12, nullptr, 0x390014, 0));
  rows.push_back(
      Row("YVssObject", O, 22, 0, "57AF97E4-4A76-4ACE-A756-D11E8F0294C7", 0x390022, 2 * MiB));
  rows.push_back(
      Row("YVssObject", O, 37, 0x02, "F8544AC1-0611-4FA5-B04B-F7EE00B03277", 0x390011, 0));
  rows.push_back(
      Row("YVssObject", O, 29, 0, "F08C1483-8407-4A26-8C26-6C267A629741", 0x39002C, 10 * MiB));
  // Has the same class and subclass 10 as the YAcdLwObject row at the end of the list. A catalogue
  // record with that pair is expected to make a YAcdObject, so check the lookup by ids before
  // moving either row.
  rows.push_back(
      Row("YAcdObject", O, 10, 0, "B2014C9E-8711-4C5C-A5A9-3CF384484757", 0x390016, 100 * MiB));
  rows.push_back(
      Row("YVssObject", O, 11, 0, "5382579C-98DF-47A7-AC6C-98A6D7106E09", 0x390019, 15 * MiB));
  rows.push_back(
      Row("YVssObject", O, 12, 0, "368753EC-572E-4FC7-B4B9-CCD9BDC624CB", 0x39001A, MiB));
  rows.push_back(
      Row("YVssObject", O, 15, 0, "6F5B15B5-DA24-4D88-B737-63063E3A1F86", 0x39001D, MiB));
  rows.push_back(
      Row("YVssObject", O, 16, 0, "35E81631-13E1-48DB-97FC-D5BC721BB18A", 0x39001E, MiB));
  rows.push_back(
      Row("YVssObject", O, 17, 0, "BE9AC81E-3619-421F-920F-4C6FEA9E93AD", 0x39001F, 3 * MiB));
  rows.push_back(Row("YVssObject", O, 18, 0, "12CE4370-5BB7-4C58-A76A-E5D5097E3674", 0x390020, 0));
  // 5.2 takes 1024 MiB and later versions 10240 MiB; BuildCatalogue does not ask for a system
  // state below 5.2.
  auto sysFiles = Row("YSysFileObject", O, 7, 0x60, "E8132975-6F93-4464-A53E-1050253AE220",
                      0x39000F, os <= 0x502 ? 1024 * MiB : 10240 * MiB);
  sysFiles->m_streamCount = 3;
  rows.push_back(sysFiles);
  rows.push_back(
      Row("YVssObject", O, 28, 0, "75DFB225-E2E4-4D39-9AC9-FFAFF65DDF06", 0x39002B, MiB));
  rows.push_back(
      Row("YVssObject", O, 27, 0, "D61D61C8-D73A-4EEE-8CDD-F6F9786B7124", 0x39002A, MiB));
  rows.push_back(
      Row("YVssObject", O, 26, 0, "0BADA1DE-01A9-4625-8278-69E735F39DD2", 0x390029, MiB));
  if (os >= 0x601)
    rows.push_back(
        Row("YClusterDatabase", O, 44, 0, "41E12264-35D8-479B-8E5C-9B23D1DAD37E", 0x390026, 0));
  // Version 10.0 is 0xA00 and so passes this test as well.
  if (os >= 0x602) {
    rows.push_back(
        Row("YVssObject", O, 38, 0x0A, "1072AE1C-E5A7-4EA1-9E4A-6F7964656570", 0x390025, 0));
    rows.push_back(
        Row("YVssObject", O, 39, 0, "886C43B1-D455-4428-A37F-4D6B9E43F50F", 0x390017, 0));
    rows.push_back(
        Row("YVssObject", O, 40, 0, "772C45F8-AE01-4F94-940C-94961864ACAD", 0x390018, 0));
    rows.push_back(
        Row("YVssObject", O, 41, 0, "82CB5521-68DB-4626-83A4-7FC6F88853E9", 0x39002E, 0));
    rows.push_back(
        Row("YVssObject", O, 42, 0, "8D5194E1-E455-434A-B2E5-51296CCE67DF", 0x39002F, 0));
    rows.push_back(
        Row("YDedupObject", O, 43, 0, "41DB4DBF-6046-470E-8AD5-D5081DFB1B70", 0x390030, 0));
  }

  const char* const dfsWriter = "2707761B-2324-473D-88EB-EB007A359533";
  auto dfs = Row("YDfsContainer", C, 4, 0, dfsWriter, 0x39001B, 0);
  dfs->m_containerMode = 1;
  // Repeats the container's writer id and has no name id, so its display name starts empty.
  auto dfsShare = Row("YDfsObject", O, 13, 0, dfsWriter, 0, MiB);
  dfsShare->m_restoreOrder = 7500;
  rows.push_back(WithChild(dfs, dfsShare));
  const char* const frsWriter = "D76F5A28-3092-4589-BA48-2958FB88CE29";
  auto frs = Row("YFrsContainer", C, 3, 0, frsWriter, 0x39001C, 0);
  frs->m_containerMode = 1;
  auto frsShare = Row("YFrsObject", O, 14, 0, frsWriter, 0, MiB);
  frsShare->m_restoreOrder = 7500;
  rows.push_back(WithChild(frs, frsShare));
  auto lightweight = Row("YAcdLwContainer", C, 5, 0, nullptr, 0x390023, 0);
  lightweight->m_containerMode = 2;
  rows.push_back(WithChild(
      lightweight, Row("YAcdLwObject", O, 10, 0, "DD846AAA-A1B6-42A8-AAF8-03DCB6114BFD", 0, 0)));
  return state;
}

std::shared_ptr<YObjectInfo> HyperV() {
  auto container = Row("YHyperVContainer", C, 2, 0, kHyperVWriter, 0x390024, 0);
  container->m_containerMode = 1;
  auto object = Row("YHyperVObject", O, 20, 0, kHyperVWriter, 0, 0);
  object->m_streamCount = 3;
  // Fixed at 1 here, while the Exchange rows take theirs from the configuration.
  object->m_perObjectSnapshot = 1;
  return WithChild(container, object);
}

// An Exchange container with its two database rows.
std::shared_ptr<YObjectInfo> Exchange(const char* className, uint16_t subclassId, uint32_t nameId,
                                      uint32_t instanceNameId, uint32_t perObjectSnapshot) {
  // Called for two containers that carry the same writer id and the same two database rows; class
  // name, subclass and the name ids set them apart.
  auto container = Row(className, C, subclassId, 0, kExchangeWriter, nameId, 0);
  container->m_writerInstanceName = MessageName(instanceNameId);
  for (auto [name, sub] : {std::pair<const char*, uint16_t>{"YExcMBDBObject", 30},
                           std::pair<const char*, uint16_t>{"YExcPubFolderDBObject", 31}}) {
    auto database = Row(name, O, sub, 0, kExchangeWriter, 0, 1232896);
    database->m_perObjectSnapshot = perObjectSnapshot;
    container->m_children.push_back(database);
  }
  return container;
}

std::shared_ptr<YObjectInfo> Sql() {
  auto container = Row("YSqlContainer", C, 10, 0, kSqlWriter, 0x390013, 0);
  container->m_containerMode = 2;
  container->m_writerInstanceName = MessageName(0x390003);
  // A middle level: the YSqlObject row hangs under the instance, not directly under YSqlContainer.
  // All three carry the same writer id.
  auto instance = Row("YSqlContainerInstance", C, 11, 0, kSqlWriter, 0, 0);
  instance->m_containerMode = 3;
  instance->m_children.push_back(Row("YSqlObject", O, 23, 0, kSqlWriter, 0, MiB));
  return WithChild(container, instance);
}

}  // namespace

YClassFactory::YClassFactory() {}

YClassFactory::~YClassFactory() {}

void YClassFactory::BuildCatalogue() {
  // Has to come first: it leaves a fresh root, and the reference taken next points into that root.
  // Taken earlier, it would refer to the previous catalogue's list, and the new root would miss
  // these rows.
  YClassFactoryBase::BuildCatalogue();
  auto& rows = m_root->m_children;
  const uint32_t os = SvcGetOSVersion();
  // 0x502 is 5.2. Below it the root gets five rows, from it on seven, with the system state as the
  // first child.
  if (os >= 0x502) {
    rows.push_back(SystemState(os));
    rows.push_back(HyperV());
  }
  rows.push_back(Row("YOsFilterObject", O, 33, 0, nullptr, 0x39002D, 0));
  auto fs = Row("YFsContainer", C, 7, 0x60, nullptr, 0x390028, 0);
  fs->m_streamCount = 3;
  fs->m_allowFileFailures = true;
  rows.push_back(fs);

  TQ::YProfile profile;
  // Stored in the rows, so a changed setting shows only after the next build.
  const uint32_t perObjectSnapshot =
      profile.GetYesNo("configuration", "ExchangePerObjectSnapshot", false) ? 1 : 0;
  // Goes before YExcRepContainer, which has the same writer id, so that FindObject gives this one.
  rows.push_back(Exchange("YExcContainer", 6, 0x390004, 0x390001, perObjectSnapshot));
  rows.push_back(Exchange("YExcRepContainer", 8, 0x390005, 0x390002, perObjectSnapshot));
  rows.push_back(Sql());
}

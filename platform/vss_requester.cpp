/*
 * Answers the VSS requester interfaces from a fixture: calls are recorded by name and arguments
 * through Call, and the scripted HRESULT decides whether outputs are filled. A Requester is the
 * root object; it hands out writer metadata, writer components, async requests and snapshot
 * enumerators, which start with one reference owned by the caller. The backup document, the
 * pending volumes and the last step live in the Requester, while snapshots are taken, listed and
 * deleted through the machine's snapshot functions. StartSnapshotSet must come before
 * AddToSnapshotSet, and DoSnapshotSet then takes what was added. GetWriterStatus answers for the
 * step requested last.
 */
#include "platform/vss_requester.h"

#include <tinyxml.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/guid_text.h"
#include "platform/registry.h"
#include "platform/snapshots.h"
#include "platform/utf16_text.h"
#include "platform/volume_table.h"
#include "platform/vss_fixture.h"

namespace platform {

// WriterMetadata answers to this id, and a caller needs it to reach GetIdentityEx and so the
// writer's instance name.
const GUID IID_IVssExamineWriterMetadataEx = {
    0x0c0e5ec0, 0xca44, 0x472b, {0xb7, 0x02, 0xe6, 0x52, 0xdb, 0x1c, 0x04, 0x51}};
// AddToSnapshotSet accepts this provider and the next one. FillProperties reports this id for a
// snapshot whichever of the two was named.
const GUID kVssSoftwareProvider = {
    0xb5946137, 0x7b9f, 0x4925, {0xaf, 0x80, 0x51, 0xab, 0xd6, 0x0b, 0x20, 0xd5}};
// Accepted by AddToSnapshotSet on the same terms as the software provider; any other id is refused
// there.
const GUID kVssCsvProvider = {
    0x400a2ff4, 0x5eb1, 0x44b0, {0x8a, 0x05, 0x1f, 0xca, 0xc0, 0xbc, 0xf9, 0xff}};
// The state GetWriterStatus puts over the scripted one when a registry flush failed during
// DoSnapshotSet.
constexpr uint32_t kWriterFailedAtFreeze = 9;
// The system's registry writer, which writes the changed hives to their
// files when it freezes.
const GUID kRegistryWriter = {
    0xafbab4a2, 0x367d, 0x4d15, {0xa5, 0x86, 0x71, 0xdb, 0xb1, 0x8f, 0x84, 0x85}};
const GUID IID_IVssComponentEx = {
    0x156c8b5e, 0xf131, 0x4bd7, {0x9c, 0x97, 0xd1, 0x92, 0x3b, 0xe7, 0xe1, 0xfa}};
const GUID IID_IVssBackupComponentsEx = {
    0x963f03ad, 0x9e4c, 0x4a34, {0xac, 0x15, 0xe4, 0xb6, 0x17, 0x4e, 0x50, 0x36}};

namespace {

using vss::Call;
using vss::GuidText;
// Objects that point into the writer list keep a copy of this pointer, so their references stay
// valid even after the Requester that made them is released.
typedef std::shared_ptr<const std::vector<vss::Writer>> WriterList;

// IUnknown's id, the one interface the Object base answers for by itself.
const GUID kUnknownIid = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

// Failure is the sign bit, so a scripted 1 (S_FALSE) counts as success and the outputs are still
// filled.
bool Failed(HRESULT result) { return result < 0; }

// Null and text that cannot be converted both become "", so a record does not tell them from an
// empty argument.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (!text || !Utf16ToUtf8Text(text, &out)) return "";
  return out;
}

// A counted object of the fixture with IUnknown's calls.
template <typename Interface>
class Object : public Interface {
 public:
  // Paired with ObjectFreed in the destructor, so that a reference a caller forgets to release
  // shows as an object left in the fixture's count.
  Object() { vss::ObjectMade(); }
  ~Object() override { vss::ObjectFreed(); }

  // Nothing is recorded here and no scripted result is used. Derived classes handle their own
  // extended id first and pass other ids on to this method.
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return kComInvalidArgument;
    *object = nullptr;
    if (!SameGuid(iid, kUnknownIid)) return kComNoInterface;
    // The pointer handed out is a reference of its own, which the caller must release.
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return kComOk;
  }
  uint32_t AddRef() override { return ++m_references; }
  // The decremented value is kept in a local because m_references may not be read again: once the
  // count is down, this thread or another may have deleted the object.
  uint32_t Release() override {
    const uint32_t left = --m_references;
    // The destructor is virtual, so this runs the derived one too and drops its hold on the writer
    // list.
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one, the reference of whoever called new. GiveObject passes that reference on or
  // releases it.
  std::atomic<uint32_t> m_references{1};
};

// The scripted result of a call that hands out one text.
HRESULT GiveText(const std::string& call, const std::string& args, const std::string& text,
                 BSTR* out) {
  // Refused before Call, so a null pointer leaves no record and does not use up a scripted result.
  if (!out) return kComInvalidArgument;
  *out = nullptr;
  bool noOutput = false;
  const HRESULT result = Call(call, args, &noOutput);
  // The text stays null both on failure and on a scripted success without output, so a caller that
  // looks at the HRESULT alone can be given a null string.
  if (!Failed(result) && !noOutput) *out = SysAllocStringUtf8(text);
  return result;
}

// An index beyond the list: recorded, and refused.
HRESULT OutOfRange(const std::string& call, uint32_t index) {
  // The scripted result is used up but ignored: whatever the script says, the index is refused.
  Call(call, std::to_string(index));
  return kComInvalidArgument;
}

// Unlike GiveText, a failure leaves *out as the caller had it, and a scripted success without
// output still writes the value.
template <typename T>
HRESULT GiveValue(const std::string& call, const std::string& args, const T& value, T* out) {
  if (!out) return kComInvalidArgument;
  const HRESULT result = Call(call, args);
  if (!Failed(result)) *out = value;
  return result;
}

// Takes over the one reference of made. It goes to the caller on success and is released on the
// other paths, so callers can pass a new object directly and need no cleanup.
template <typename T>
HRESULT GiveObject(const std::string& call, const std::string& args, T* made, T** out) {
  if (!out) {
    // The object was built before this check could run, so it has to be released even though
    // nothing is recorded.
    made->Release();
    return kComInvalidArgument;
  }
  *out = nullptr;
  const HRESULT result = Call(call, args);
  if (Failed(result)) {
    // Releasing here also balances the ObjectMade of the constructor; a scripted failure leaves
    // the object count unchanged.
    made->Release();
    return result;
  }
  *out = made;
  return result;
}

// Describes one file of a component or one exclude of a writer. The file is not copied: m_file
// refers into the writer list, which m_writers keeps alive.
class FileDescription : public Object<IVssWMFiledesc> {
 public:
  FileDescription(WriterList writers, const vss::File* file) : m_writers(writers), m_file(*file) {}
  HRESULT GetPath(BSTR* path) override {
    return GiveText("IVssWMFiledesc::GetPath", "", m_file.path, path);
  }
  HRESULT GetFilespec(BSTR* fileSpec) override {
    return GiveText("IVssWMFiledesc::GetFilespec", "", m_file.spec, fileSpec);
  }
  HRESULT GetRecursive(bool* recursive) override {
    return GiveValue("IVssWMFiledesc::GetRecursive", "", m_file.recursive, recursive);
  }
  HRESULT GetBackupTypeMask(uint32_t* mask) override {
    return GiveValue("IVssWMFiledesc::GetBackupTypeMask", "", m_file.typeMask, mask);
  }

 private:
  WriterList m_writers;
  const vss::File& m_file;
};

// Built like FileDescription, with a reference into the list and a share of the list that keeps it
// valid.
class DependencyObject : public Object<IVssWMDependency> {
 public:
  DependencyObject(WriterList writers, const vss::Dependency* dependency)
      : m_writers(writers), m_dependency(*dependency) {}
  HRESULT GetWriterId(GUID* writerId) override {
    return GiveValue("IVssWMDependency::GetWriterId", "", m_dependency.writerId, writerId);
  }
  HRESULT GetLogicalPath(BSTR* logicalPath) override {
    return GiveText("IVssWMDependency::GetLogicalPath", "", m_dependency.logicalPath, logicalPath);
  }
  HRESULT GetComponentName(BSTR* name) override {
    return GiveText("IVssWMDependency::GetComponentName", "", m_dependency.componentName, name);
  }

 private:
  WriterList m_writers;
  const vss::Dependency& m_dependency;
};

// Sorts the component's files by kind, because the interface numbers file groups, databases and
// logs apart. With files group, log, group, GetFile(1) gives the third entry and
// GetDatabaseLogFile(0) the second.
class MetadataComponent : public Object<IVssWMComponent> {
 public:
  MetadataComponent(WriterList writers, const vss::Component* component)
      : m_writers(writers), m_component(*component) {
    // Document order is kept within each list. A kind other than "database" or "log" counts as a
    // file group.
    for (const vss::File& file : m_component.files) {
      if (file.kind == "database")
        m_databases.push_back(&file);
      else if (file.kind == "log")
        m_logs.push_back(&file);
      else
        m_groups.push_back(&file);
    }
  }

  // The block and its three strings belong to the caller until they go back through
  // FreeComponentInfo. The counts it carries are the upper bounds of the indexes the getters below
  // accept.
  HRESULT GetComponentInfo(VssComponentInfo** info) override {
    if (!info) return kComInvalidArgument;
    *info = nullptr;
    const HRESULT result = Call("IVssWMComponent::GetComponentInfo");
    if (Failed(result)) return result;
    auto* block = new VssComponentInfo{};
    block->type = m_component.type;
    block->logicalPath = SysAllocStringUtf8(m_component.logicalPath);
    block->componentName = SysAllocStringUtf8(m_component.name);
    block->caption = SysAllocStringUtf8(m_component.caption);
    block->restoreMetadata = m_component.restoreMetadata;
    block->notifyOnBackupComplete = m_component.notifyOnBackupComplete;
    block->selectable = m_component.selectable;
    block->selectableForRestore = m_component.selectableForRestore;
    block->componentFlags = m_component.flags;
    block->fileCount = uint32_t(m_groups.size());
    block->databases = uint32_t(m_databases.size());
    block->logFiles = uint32_t(m_logs.size());
    block->dependencies = uint32_t(m_component.dependencies.size());
    // The block is no Object, so it is counted by hand. FreeComponentInfo takes it off again,
    // which makes a block that is not returned visible as a leak.
    vss::ObjectMade();
    *info = block;
    return result;
  }
  HRESULT FreeComponentInfo(VssComponentInfo* info) override {
    // The scripted result is returned but does not stop the freeing, so a scripted failure leaks
    // nothing. A null block is recorded too.
    const HRESULT result = Call("IVssWMComponent::FreeComponentInfo");
    if (!info) return result;
    SysFreeString(info->logicalPath);
    SysFreeString(info->componentName);
    SysFreeString(info->caption);
    delete info;
    vss::ObjectFreed();
    return result;
  }
  HRESULT GetFile(uint32_t index, IVssWMFiledesc** file) override {
    return GiveFile("IVssWMComponent::GetFile", m_groups, index, file);
  }
  HRESULT GetDatabaseFile(uint32_t index, IVssWMFiledesc** file) override {
    return GiveFile("IVssWMComponent::GetDatabaseFile", m_databases, index, file);
  }
  HRESULT GetDatabaseLogFile(uint32_t index, IVssWMFiledesc** file) override {
    return GiveFile("IVssWMComponent::GetDatabaseLogFile", m_logs, index, file);
  }
  HRESULT GetDependency(uint32_t index, IVssWMDependency** dependency) override {
    // Checked before the object is built, since the argument below takes the address of
    // dependencies[index].
    if (index >= m_component.dependencies.size())
      return OutOfRange("IVssWMComponent::GetDependency", index);
    return GiveObject<IVssWMDependency>(
        "IVssWMComponent::GetDependency", std::to_string(index),
        new DependencyObject(m_writers, &m_component.dependencies[index]), dependency);
  }

 private:
  // Common path of the three file getters; the index counts within the given list, not within the
  // component's whole file list.
  HRESULT GiveFile(const char* call, const std::vector<const vss::File*>& files, uint32_t index,
                   IVssWMFiledesc** file) {
    if (index >= files.size()) return OutOfRange(call, index);
    return GiveObject<IVssWMFiledesc>(call, std::to_string(index),
                                      new FileDescription(m_writers, files[index]), file);
  }

  WriterList m_writers;
  const vss::Component& m_component;
  // Pointers into m_component.files, which m_writers keeps in place.
  std::vector<const vss::File*> m_groups, m_databases, m_logs;
};

// One writer's metadata. The plain and the extended interface are served by the same object, so a
// reference got through QueryInterface counts on the same counter.
class WriterMetadata : public Object<IVssExamineWriterMetadataEx> {
 public:
  WriterMetadata(WriterList writers, const vss::Writer* writer)
      : m_writers(writers), m_writer(*writer) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!SameGuid(iid, IID_IVssExamineWriterMetadataEx))
      return Object<IVssExamineWriterMetadataEx>::QueryInterface(iid, object);
    if (!object) return kComInvalidArgument;
    *object = nullptr;
    // Scripted, so that a fixture can refuse the extended interface and send its caller down the
    // path that knows GetIdentity alone.
    const HRESULT result =
        Call("IVssExamineWriterMetadata::QueryInterface", "IVssExamineWriterMetadataEx");
    if (Failed(result)) return result;
    AddRef();
    *object = static_cast<IVssExamineWriterMetadataEx*>(this);
    return result;
  }

  HRESULT GetIdentity(GUID* instanceId, GUID* writerId, BSTR* writerName, uint32_t* usage,
                      uint32_t* source) override {
    // The null tells Identity that no instance name was asked for.
    return Identity("IVssExamineWriterMetadata::GetIdentity", instanceId, writerId, writerName,
                    nullptr, usage, source);
  }
  HRESULT GetIdentityEx(GUID* instanceId, GUID* writerId, BSTR* writerName, BSTR* instanceName,
                        uint32_t* usage, uint32_t* source) override {
    // Must be checked here: Identity takes a null instanceName for a plain GetIdentity and would
    // succeed without giving the name.
    if (!instanceName) return kComInvalidArgument;
    return Identity("IVssExamineWriterMetadataEx::GetIdentityEx", instanceId, writerId, writerName,
                    instanceName, usage, source);
  }
  HRESULT GetFileCounts(uint32_t* includes, uint32_t* excludes, uint32_t* components) override {
    if (!includes || !excludes || !components) return kComInvalidArgument;
    // Includes are reported as 0 because a Writer has no list of them; its files hang on the
    // components.
    const HRESULT result = Call("IVssExamineWriterMetadata::GetFileCounts");
    if (Failed(result)) return result;
    *includes = 0;
    *excludes = uint32_t(m_writer.excludes.size());
    *components = uint32_t(m_writer.components.size());
    return result;
  }
  HRESULT GetExcludeFile(uint32_t index, IVssWMFiledesc** file) override {
    const char* call = "IVssExamineWriterMetadata::GetExcludeFile";
    if (index >= m_writer.excludes.size()) return OutOfRange(call, index);
    return GiveObject<IVssWMFiledesc>(call, std::to_string(index),
                                      new FileDescription(m_writers, &m_writer.excludes[index]),
                                      file);
  }
  HRESULT GetComponent(uint32_t index, IVssWMComponent** component) override {
    const char* call = "IVssExamineWriterMetadata::GetComponent";
    if (index >= m_writer.components.size()) return OutOfRange(call, index);
    return GiveObject<IVssWMComponent>(
        call, std::to_string(index), new MetadataComponent(m_writers, &m_writer.components[index]),
        component);
  }
  HRESULT GetRestoreMethod(uint32_t* method, BSTR* service, BSTR* userProcedure,
                           uint32_t* writerRestore, bool* rebootRequired,
                           uint32_t* mappings) override {
    if (!method || !service || !userProcedure || !writerRestore || !rebootRequired || !mappings)
      return kComInvalidArgument;
    *service = *userProcedure = nullptr;
    // The two strings are already null at this point, so after a scripted failure the caller can
    // free them without having read garbage. The number outputs are left untouched in that case.
    const HRESULT result = Call("IVssExamineWriterMetadata::GetRestoreMethod");
    if (Failed(result)) return result;
    *method = m_writer.restoreMethod;
    *service = SysAllocStringUtf8(m_writer.service);
    *userProcedure = SysAllocStringUtf8(m_writer.userProcedure);
    *writerRestore = m_writer.writerRestore;
    *rebootRequired = m_writer.rebootRequired;
    *mappings = m_writer.mappings;
    return result;
  }
  HRESULT GetBackupSchema(uint32_t* schema) override {
    return GiveValue("IVssExamineWriterMetadata::GetBackupSchema", "", m_writer.schema, schema);
  }
  HRESULT SaveAsXML(BSTR* xml) override {
    return GiveText("IVssExamineWriterMetadata::SaveAsXML", "", m_writer.xml, xml);
  }

 private:
  // Fills both identity calls. The recorded name comes from the caller, so the script can treat
  // GetIdentity and GetIdentityEx differently although the data is the same.
  HRESULT Identity(const char* call, GUID* instanceId, GUID* writerId, BSTR* writerName,
                   BSTR* instanceName, uint32_t* usage, uint32_t* source) {
    if (!instanceId || !writerId || !writerName || !usage || !source) return kComInvalidArgument;
    *writerName = nullptr;
    // Nulled before the scripted result is known, so a failed call leaves no stale string pointer
    // behind.
    if (instanceName) *instanceName = nullptr;
    const HRESULT result = Call(call);
    if (Failed(result)) return result;
    *instanceId = m_writer.instanceId;
    *writerId = m_writer.classId;
    *writerName = SysAllocStringUtf8(m_writer.name);
    if (instanceName) *instanceName = SysAllocStringUtf8(m_writer.instanceName);
    *usage = m_writer.usage;
    *source = m_writer.source;
    return result;
  }

  WriterList m_writers;
  const vss::Writer& m_writer;
};

// One component of the document; its texts come from the writer's
// component of that name and logical path, when writers.xml has one.
struct DocumentComponent {
  std::string logicalPath, name;
  uint32_t type = 0;
};
// One writer's share of the backup document. AddComponent keeps one entry for a pair of writerId
// and instanceId, so two instances of a writer class stay apart.
struct DocumentWriter {
  GUID writerId{}, instanceId{};
  std::string instanceName;
  std::vector<DocumentComponent> components;
};

// The line breaks keep the parts apart: path "a" with name "bc" and path "ab" with name "c" would
// otherwise give the same key. The instance is not part of the key, so instances of one writer
// share a stamp.
std::string StampKey(const GUID& writerId, const std::string& logicalPath,
                     const std::string& name) {
  return GuidText(writerId) + "\n" + logicalPath + "\n" + name;
}

// Finds the fixture's data for a document component. Both ids must match, and name and logical
// path must be equal to the letter; the component type is not compared. The result points into the
// list and is valid as long as the caller holds it.
const vss::Component* FindComponent(const WriterList& writers, const DocumentWriter& entry,
                                    const DocumentComponent& wanted) {
  for (const vss::Writer& writer : *writers) {
    if (!SameGuid(writer.classId, entry.writerId) || !SameGuid(writer.instanceId, entry.instanceId))
      continue;
    for (const vss::Component& component : writer.components)
      if (component.name == wanted.name && component.logicalPath == wanted.logicalPath)
        return &component;
  }
  // An ordinary outcome, since AddComponent and a restore document may name components the fixture
  // lacks. Callers must check for null.
  return nullptr;
}

// One component of the document as its writer sees it. Path, name and type come from the document
// entry and the rest from m_data, which is null when the fixture has no such component.
class Component : public Object<IVssComponentEx> {
 public:
  // differentialTaken: the snapshot of a differential backup is taken, so
  // the partial files marked differential are reported too.
  Component(WriterList writers, const DocumentComponent& entry, const vss::Component* data,
            bool differentialTaken)
      : m_writers(writers), m_entry(entry), m_data(data) {
    // The choice is made once, at construction. With one plain and one differential partial file,
    // an object fetched before the snapshot keeps a count of 1, while one fetched after a
    // differential backup's snapshot has 2.
    if (m_data)
      for (const vss::PartialFile& partial : m_data->partials)
        if (!partial.differential || differentialTaken) m_partials.push_back(&partial);
  }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!SameGuid(iid, IID_IVssComponentEx))
      return Object<IVssComponentEx>::QueryInterface(iid, object);
    if (!object) return kComInvalidArgument;
    *object = nullptr;
    // Scripted like the extended metadata interface: a failure here hides the two failure messages
    // that only IVssComponentEx offers.
    const HRESULT result = Call("IVssComponent::QueryInterface", "IVssComponentEx");
    if (Failed(result)) return result;
    AddRef();
    *object = static_cast<IVssComponentEx*>(this);
    return result;
  }
  HRESULT GetLogicalPath(BSTR* logicalPath) override {
    return GiveText("IVssComponent::GetLogicalPath", "", m_entry.logicalPath, logicalPath);
  }
  HRESULT GetComponentType(uint32_t* type) override {
    return GiveValue("IVssComponent::GetComponentType", "", m_entry.type, type);
  }
  HRESULT GetComponentName(BSTR* name) override {
    return GiveText("IVssComponent::GetComponentName", "", m_entry.name, name);
  }
  HRESULT GetBackupMetadata(BSTR* metadata) override {
    // Without fixture data the call still succeeds, with an empty text.
    return GiveText("IVssComponent::GetBackupMetadata", "",
                    m_data ? m_data->backupMetadata : std::string(), metadata);
  }
  HRESULT GetPartialFileCount(uint32_t* count) override {
    return GiveValue("IVssComponent::GetPartialFileCount", "", uint32_t(m_partials.size()), count);
  }
  HRESULT GetPartialFile(uint32_t index, BSTR* path, BSTR* fileName, BSTR* ranges,
                         BSTR* metadata) override {
    if (!path || !fileName || !ranges || !metadata) return kComInvalidArgument;
    *path = *fileName = *ranges = *metadata = nullptr;
    // The call is recorded before the index is checked, so here a scripted failure wins over a bad
    // index, while OutOfRange ignores the script.
    const HRESULT result = Call("IVssComponent::GetPartialFile", std::to_string(index));
    if (Failed(result)) return result;
    if (index >= m_partials.size()) return kComInvalidArgument;
    const vss::PartialFile& partial = *m_partials[index];
    *path = SysAllocStringUtf8(partial.path);
    *fileName = SysAllocStringUtf8(partial.fileName);
    *ranges = SysAllocStringUtf8(partial.ranges);
    *metadata = SysAllocStringUtf8(partial.metadata);
    return result;
  }
  HRESULT GetPreRestoreFailureMsg(BSTR* message) override {
    return Failure("IVssComponent::GetPreRestoreFailureMsg", "PreRestore", message);
  }
  HRESULT GetPostRestoreFailureMsg(BSTR* message) override {
    return Failure("IVssComponent::GetPostRestoreFailureMsg", "PostRestore", message);
  }
  HRESULT GetPrepareForBackupFailureMsg(BSTR* message) override {
    return Failure("IVssComponentEx::GetPrepareForBackupFailureMsg", "PrepareForBackup", message);
  }
  HRESULT GetPostSnapshotFailureMsg(BSTR* message) override {
    return Failure("IVssComponentEx::GetPostSnapshotFailureMsg", "PostSnapshot", message);
  }

 private:
  // A step without a message hands out no text, as the service does.
  HRESULT Failure(const char* call, const char* step, BSTR* message) {
    // As in GiveText, a null pointer is refused before anything is recorded.
    if (!message) return kComInvalidArgument;
    *message = nullptr;
    bool noOutput = false;
    const HRESULT result = Call(call, "", &noOutput);
    if (Failed(result) || noOutput || !m_data) return result;
    // The steps are the keys of the component's failures, for example "PostSnapshot". A key that
    // is not found leaves *message null and the result a success.
    auto found = m_data->failures.find(step);
    if (found != m_data->failures.end()) *message = SysAllocStringUtf8(found->second);
    return result;
  }

  WriterList m_writers;
  DocumentComponent m_entry;
  const vss::Component* m_data;
  std::vector<const vss::PartialFile*> m_partials;
};

// One writer entry of the document, copied when it was fetched. Components added to the Requester
// later do not appear in it; the caller has to fetch the entry again.
class WriterComponents : public Object<IVssWriterComponentsExt> {
 public:
  WriterComponents(WriterList writers, const DocumentWriter& entry, bool differentialTaken)
      : m_writers(writers), m_entry(entry), m_differentialTaken(differentialTaken) {}

  HRESULT GetComponentCount(uint32_t* count) override {
    return GiveValue("IVssWriterComponentsExt::GetComponentCount", "",
                     uint32_t(m_entry.components.size()), count);
  }
  HRESULT GetWriterInfo(GUID* instanceId, GUID* writerId) override {
    if (!instanceId || !writerId) return kComInvalidArgument;
    const HRESULT result = Call("IVssWriterComponentsExt::GetWriterInfo");
    if (Failed(result)) return result;
    *instanceId = m_entry.instanceId;
    *writerId = m_entry.writerId;
    return result;
  }
  HRESULT GetComponent(uint32_t index, IVssComponent** component) override {
    const char* call = "IVssWriterComponentsExt::GetComponent";
    if (index >= m_entry.components.size()) return OutOfRange(call, index);
    // The fixture's data is looked up at each fetch, and the differential flag of this object's
    // own creation is passed on.
    const DocumentComponent& wanted = m_entry.components[index];
    return GiveObject<IVssComponent>(
        call, std::to_string(index),
        new Component(m_writers, wanted, FindComponent(m_writers, m_entry, wanted),
                      m_differentialTaken),
        component);
  }

 private:
  WriterList m_writers;
  DocumentWriter m_entry;
  bool m_differentialTaken;
};

// An asynchronous request that runs nothing: its progress is a count of QueryStatus calls. With
// pending 2 the first two polls report VSS_S_ASYNC_PENDING and the third reports the scripted end.
class AsyncRequest : public Object<IVssAsync> {
 public:
  // The script is taken when the request is made, under the same name that is recorded as the
  // argument of its calls.
  explicit AsyncRequest(const std::string& request)
      : m_request(request), m_script(vss::Async(request)) {}

  HRESULT Cancel() override {
    const HRESULT result = Call("IVssAsync::Cancel", m_request);
    // Set whatever the script returned, and it is not reset, so later successful polls report the
    // cancelled status.
    m_cancelled = true;
    return result;
  }
  HRESULT QueryStatus(HRESULT* status, int32_t* reserved) override {
    if (!status) return kComInvalidArgument;
    const HRESULT result = Call("IVssAsync::QueryStatus", m_request);
    // A poll that fails by script leaves *status alone and does not count towards the pending
    // ones.
    if (Failed(result)) return result;
    // Cancellation comes first, ahead of polls still pending and of the scripted end.
    if (m_cancelled)
      *status = VSS_S_ASYNC_CANCELLED;
    else if (m_polls < m_script.pending)
      *status = VSS_S_ASYNC_PENDING;
    else
      *status = m_script.end;
    ++m_polls;
    return result;
  }

 private:
  std::string m_request;
  vss::AsyncScript m_script;
  uint32_t m_polls = 0;
  bool m_cancelled = false;
};

// Adds no braces, so guid must bring its own: "{...}" becomes "\\?\Volume{...}\", the form
// VolumeOf reads back.
std::string VolumeNameOf(const std::string& guid) { return "\\\\?\\Volume" + guid + "\\"; }

// Overwrites the target without freeing strings it held, so pass a fresh or freed structure. The
// two strings set here belong to the caller, who frees them with VssFreeSnapshotProperties; the
// others stay null.
void FillProperties(const Snapshot& snapshot, VSS_SNAPSHOT_PROP* properties) {
  *properties = VSS_SNAPSHOT_PROP{};
  properties->m_SnapshotId = snapshot.id;
  properties->m_SnapshotSetId = snapshot.setId;
  properties->m_lSnapshotsCount = 1;
  properties->m_pwszSnapshotDeviceObject =
      SysAllocStringUtf8(kShadowCopyDevicePrefix + std::to_string(snapshot.number));
  properties->m_pwszOriginalVolumeName = SysAllocStringUtf8(VolumeNameOf(snapshot.volumeGuid));
  properties->m_ProviderId = kVssSoftwareProvider;
  // The attributes are the context that was set when the snapshot was taken.
  properties->m_lSnapshotAttributes = snapshot.context;
  properties->m_tsCreationTimestamp = snapshot.created;
  // Read from the script at each fill, so it is the same for whichever snapshot is asked about and
  // says nothing about this one.
  properties->m_eStatus = vss::SnapshotStatus();
}

// The machine's snapshots at the query.
class SnapshotEnum : public Object<IVssEnumObject> {
 public:
  // Owns its list, so snapshots taken or deleted later do not change a running enumeration.
  explicit SnapshotEnum(std::vector<Snapshot> snapshots) : m_snapshots(std::move(snapshots)) {}

  HRESULT Next(uint32_t count, VSS_OBJECT_PROP* objects, uint32_t* fetched) override {
    if (!objects || !fetched) return kComInvalidArgument;
    *fetched = 0;
    // A scripted failure leaves the position where it was, and the next call goes on from the same
    // snapshot.
    const HRESULT result = Call("IVssEnumObject::Next", std::to_string(count));
    if (Failed(result)) return result;
    // Stops at whichever ends first, the caller's array or the list; *fetched is also the index of
    // the next free slot.
    while (*fetched < count && m_next < m_snapshots.size()) {
      objects[*fetched].Type = VSS_OBJECT_SNAPSHOT;
      FillProperties(m_snapshots[m_next++], &objects[*fetched].Snap);
      ++*fetched;
    }
    // The 1 is S_FALSE, the sign that the list ran out. With three snapshots and a count of 2, the
    // first call gives two and the scripted result, the second gives one and S_FALSE.
    return *fetched < count ? 1 : result;
  }

 private:
  std::vector<Snapshot> m_snapshots;
  size_t m_next = 0;
};

constexpr uint32_t kDifferential = 3;  // SetBackupState's differential type

// The document's backup type as its text says it (SetBackupState's values).
const char* BackupTypeText(uint32_t type) {
  // The order is the numeric order of the backup types, so the value is the index: 3 gives
  // "differential", which must agree with kDifferential.
  static const char* const kTexts[] = {"undefined", "full", "incremental", "differential",
                                       "log",       "copy", "other"};
  // Values from 7 up have no text and are written as "undefined", the same as 0.
  return type < 7 ? kTexts[type] : "undefined";
}

// A component's identity in the recorded calls.
std::string ComponentArgs(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                          const char16_t* name) {
  // Empty parts keep their separators: type 1 with a null path and the name "db" ends in "1", two
  // spaces and "db", so the position still tells which part was empty.
  return GuidText(writerId) + " " + std::to_string(type) + " " + Narrow(logicalPath) + " " +
         Narrow(name);
}

// The root object. The writer list is fixed at construction, and the rest of its state is what the
// caller has set, added or requested so far. Its setters either keep a value for a later call or
// are there for the record alone.
class Requester : public Object<IVssBackupComponentsEx> {
 public:
  Requester() : m_writers(vss::Writers()) {}

  uint32_t Release() override {
    // Recorded before the count goes down, because the object may be gone afterwards. Releases
    // that leave references are recorded as well, and the scripted result has no effect.
    Call("IVssBackupComponents::Release");
    return Object<IVssBackupComponentsEx>::Release();
  }
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!SameGuid(iid, IID_IVssBackupComponentsEx))
      return Object<IVssBackupComponentsEx>::QueryInterface(iid, object);
    if (!object) return kComInvalidArgument;
    *object = nullptr;
    // Scripted, so that a fixture can refuse the extended interface, which carries
    // SetSelectedForRestoreEx.
    const HRESULT result = Call("IVssBackupComponents::QueryInterface", "IVssBackupComponentsEx");
    if (Failed(result)) return result;
    AddRef();
    *object = static_cast<IVssBackupComponentsEx*>(this);
    return result;
  }

  HRESULT GatherWriterMetadata(IVssAsync** async) override {
    // Nothing is gathered: the constructor already loaded the writers. What the call changes is
    // the last step, which GetWriterStatus reads.
    return Request("GatherWriterMetadata", async);
  }
  HRESULT InitializeForBackup(BSTR xml) override {
    // The text is neither parsed nor kept; the record says only whether one was given.
    return Call("IVssBackupComponents::InitializeForBackup", xml ? "document" : "");
  }
  HRESULT SetContext(int32_t context) override {
    const HRESULT result = Call("IVssBackupComponents::SetContext", std::to_string(context));
    // Passed to TakeSnapshot, so it has to be set before DoSnapshotSet. A refused call leaves the
    // earlier context in force.
    if (!Failed(result)) m_context = context;
    return result;
  }
  HRESULT SetBackupState(bool selectComponents, bool bootableSystemState, uint32_t backupType,
                         bool partialFileSupport) override {
    const HRESULT result =
        Call("IVssBackupComponents::SetBackupState",
             std::to_string(selectComponents) + " " + std::to_string(bootableSystemState) + " " +
                 std::to_string(backupType) + " " + std::to_string(partialFileSupport));
    // Used twice later: SaveAsXML writes it as text, and GetWriterComponents needs it to decide
    // about differential partial files. The other three arguments are recorded and not kept.
    if (!Failed(result)) m_backupType = backupType;
    return result;
  }
  HRESULT DisableWriterInstances(const GUID* instanceIds, uint32_t count) override {
    std::string args;
    // A null array is recorded as an empty list whatever the count. Disabled writers stay in
    // m_writers, so counts and indexes do not shift.
    for (uint32_t i = 0; instanceIds && i < count; ++i)
      args += (i ? " " : "") + GuidText(instanceIds[i]);
    return Call("IVssBackupComponents::DisableWriterInstances", args);
  }
  HRESULT SetBackupSucceeded(const GUID& instanceId, const GUID& writerId, uint32_t type,
                             const char16_t* logicalPath, const char16_t* name,
                             bool succeeded) override {
    // For the record alone: neither the document nor a writer's status changes with the outcome.
    return Call("IVssBackupComponents::SetBackupSucceeded",
                GuidText(instanceId) + " " + GuidText(writerId) + " " + std::to_string(type) + " " +
                    Narrow(logicalPath) + " " + Narrow(name) + " " + std::to_string(succeeded));
  }
  HRESULT SetPreviousBackupStamp(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                                 const char16_t* name, const char16_t* stamp) override {
    const HRESULT result = Call("IVssBackupComponents::SetPreviousBackupStamp",
                                GuidText(writerId) + " " + std::to_string(type) + " " +
                                    Narrow(logicalPath) + " " + Narrow(name) + " " + Narrow(stamp));
    if (Failed(result)) return result;
    std::lock_guard<std::mutex> lock(m_lock);
    // The component need not be in the document yet, since SaveAsXML looks the stamp up by key. A
    // second stamp for the same key replaces the first.
    m_previousStamps[StampKey(writerId, Narrow(logicalPath), Narrow(name))] = Narrow(stamp);
    return result;
  }
  HRESULT IsVolumeSupported(const GUID& providerId, const char16_t* volumeName,
                            int32_t* supported) override {
    if (!supported) return kComInvalidArgument;
    const std::string volume = Narrow(volumeName);
    const HRESULT result =
        Call("IVssBackupComponents::IsVolumeSupported", GuidText(providerId) + " " + volume);
    if (Failed(result)) return result;
    // The provider id is recorded and plays no part in the answer. A name that is no known volume
    // gives success with 0, and the && keeps found from being read when VolumeOf did not fill it.
    MachineVolume found;
    *supported = VolumeOf(volume, &found) && IsSnapshotSupported(found);
    return result;
  }
  HRESULT GetWriterStatusCount(uint32_t* count) override {
    return GiveValue("IVssBackupComponents::GetWriterStatusCount", "", uint32_t(m_writers->size()),
                     count);
  }
  HRESULT GetWriterStatus(uint32_t index, GUID* instanceId, GUID* writerId, BSTR* name,
                          uint32_t* state, HRESULT* failure) override {
    const char* call = "IVssBackupComponents::GetWriterStatus";
    // A null output is handled like a bad index: recorded with the index and refused.
    if (!instanceId || !writerId || !name || !state || !failure || index >= m_writers->size())
      return OutOfRange(call, index);
    *name = nullptr;
    const HRESULT result = Call(call, std::to_string(index));
    if (Failed(result)) return result;
    const vss::Writer& writer = (*m_writers)[index];
    *instanceId = writer.instanceId;
    *writerId = writer.classId;
    *name = SysAllocStringUtf8(writer.name);
    *state = 1;  // stable
    *failure = 0;
    // Three sources in rising order: stable by default, then the writer's scripted state for the
    // last step, then a freeze failure. If two scripted entries name the same step, the later one
    // wins.
    std::lock_guard<std::mutex> lock(m_lock);
    for (const vss::WriterState& entry : writer.states)
      if (entry.step == m_lastStep) {
        *state = entry.state;
        *failure = HRESULT(entry.failure);
      }
    const auto frozen = m_freezeFailures.find(index);
    // A freeze failure shows only while DoSnapshotSet is the last step; a later request such as
    // BackupComplete hides it. The Win32 error is turned into an HRESULT, so 5 becomes 0x80070005.
    if (m_lastStep == "DoSnapshotSet" && frozen != m_freezeFailures.end()) {
      *state = kWriterFailedAtFreeze;
      *failure = HRESULT(0x80070000u | frozen->second);
    }
    return result;
  }
  HRESULT StartSnapshotSet(GUID* snapshotSetId) override {
    if (!snapshotSetId) return kComInvalidArgument;
    const HRESULT result = Call("IVssBackupComponents::StartSnapshotSet");
    if (Failed(result)) return result;
    std::lock_guard<std::mutex> lock(m_lock);
    // Until this has run m_setId is all zero, which AddToSnapshotSet takes as the sign that no set
    // was started.
    CoCreateGuid(&m_setId);
    // Volumes added to an earlier set that was not taken are dropped, so they cannot slip into the
    // new one.
    m_pending.clear();
    *snapshotSetId = m_setId;
    return result;
  }
  HRESULT AddToSnapshotSet(const char16_t* volumeName, const GUID& providerId,
                           GUID* snapshotId) override {
    if (!snapshotId) return kComInvalidArgument;
    const std::string volume = Narrow(volumeName);
    const HRESULT result =
        Call("IVssBackupComponents::AddToSnapshotSet", volume + " " + GuidText(providerId));
    // The checks below run after the scripted result, in the order state, volume, provider,
    // support. A refusal leaves *snapshotId untouched and adds nothing to the set.
    if (Failed(result)) return result;
    std::lock_guard<std::mutex> lock(m_lock);
    if (SameGuid(m_setId, GUID{})) return VSS_E_BAD_STATE;
    MachineVolume found;
    if (!VolumeOf(volume, &found)) return VSS_E_OBJECT_NOT_FOUND;
    if (!SameGuid(providerId, kVssSoftwareProvider) && !SameGuid(providerId, kVssCsvProvider))
      return VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER;
    if (!IsSnapshotSupported(found)) return VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER;
    // The id is made now, since the caller is told it before the snapshot exists; TakeSnapshot
    // later gets the same id.
    CoCreateGuid(snapshotId);
    m_pending.push_back({found, *snapshotId});
    return result;
  }
  HRESULT PrepareForBackup(IVssAsync** async) override {
    return Request("PrepareForBackup", async);
  }
  HRESULT DoSnapshotSet(IVssAsync** async) override {
    if (!async) return kComInvalidArgument;
    *async = nullptr;
    // Held to the end, so that volumes cannot be added or the document read while the set is half
    // taken.
    std::lock_guard<std::mutex> lock(m_lock);
    // Set here because this method does not go through Request, and set before anything can fail,
    // so the writers' states for this step can be read after a failed attempt too.
    m_lastStep = "DoSnapshotSet";
    // Must come before the snapshots, or they would capture hive files without the latest changes.
    // A flush that fails does not stop the set; it appears in GetWriterStatus.
    FreezeWriters();
    // The snapshots exist before the call is recorded, so that whoever
    // watches the record changes files after the moment of the snapshot.
    std::vector<GUID> taken;
    HRESULT result = 0;
    // The first failure ends the loop. With three volumes and a failure on the second, taken holds
    // the first alone and the third is not tried.
    for (const PendingSnapshot& pending : m_pending) {
      Snapshot snapshot;
      if (TakeSnapshot(pending.volume, m_setId, pending.id, m_context, &snapshot) !=
          ERROR_SUCCESS) {
        result = VSS_E_UNEXPECTED_PROVIDER_ERROR;
        break;
      }
      taken.push_back(pending.id);
    }
    // Emptied on success and failure alike, so a retry has to add its volumes again.
    m_pending.clear();
    const HRESULT scripted = Call("IVssBackupComponents::DoSnapshotSet");
    // A real failure outranks the script. A scripted failure is also honoured, and the snapshots
    // already taken are then removed below.
    if (!Failed(result)) result = scripted;
    if (Failed(result)) {
      // A set is whole or not at all.
      for (const GUID& id : taken) DeleteSnapshot(id);
      return result;
    }
    // Not reset again, so it holds for the rest of this Requester's life. From here on
    // GetWriterComponents includes differential partial files if the backup type is differential.
    m_snapshotTaken = true;
    *async = new AsyncRequest("DoSnapshotSet");
    return result;
  }
  HRESULT BackupComplete(IVssAsync** async) override { return Request("BackupComplete", async); }
  HRESULT Query(const GUID& queriedId, uint32_t queriedType, uint32_t returnedType,
                IVssEnumObject** objects) override {
    // The arguments are recorded and do not filter: the enumerator gets the machine's list as it
    // is now, with snapshots other requesters took included.
    return GiveObject<IVssEnumObject>("IVssBackupComponents::Query",
                                      GuidText(queriedId) + " " + std::to_string(queriedType) +
                                          " " + std::to_string(returnedType),
                                      new SnapshotEnum(ListSnapshots()), objects);
  }
  HRESULT GetSnapshotProperties(const GUID& snapshotId, VSS_SNAPSHOT_PROP* properties) override {
    if (!properties) return kComInvalidArgument;
    const HRESULT result =
        Call("IVssBackupComponents::GetSnapshotProperties", GuidText(snapshotId));
    if (Failed(result)) return result;
    Snapshot snapshot;
    // Looked up after the scripted result, so a scripted failure is returned for an unknown id as
    // well.
    if (!FindSnapshotById(snapshotId, &snapshot)) return VSS_E_OBJECT_NOT_FOUND;
    FillProperties(snapshot, properties);
    return result;
  }
  HRESULT DeleteSnapshots(const GUID& sourceId, uint32_t sourceType, bool force, int32_t* deleted,
                          GUID* nondeleted) override {
    if (!deleted || !nondeleted) return kComInvalidArgument;
    *deleted = 0;
    *nondeleted = GUID{};
    const HRESULT result =
        Call("IVssBackupComponents::DeleteSnapshots",
             GuidText(sourceId) + " " + std::to_string(sourceType) + " " + std::to_string(force));
    if (Failed(result)) return result;
    // Goes through the machine's whole list, so snapshots of other sets and requesters can be
    // deleted by id.
    for (const Snapshot& snapshot : ListSnapshots()) {
      // Any type other than VSS_OBJECT_SNAPSHOT_SET is taken as the id of a single snapshot. For a
      // set with two snapshots both match, and *deleted ends at 2.
      const bool match = sourceType == VSS_OBJECT_SNAPSHOT_SET ? SameGuid(snapshot.setId, sourceId)
                                                               : SameGuid(snapshot.id, sourceId);
      if (match && DeleteSnapshot(snapshot.id) == ERROR_SUCCESS) ++*deleted;
    }
    // No match and no successful deletion give the same answer, "not found".
    return *deleted > 0 ? result : VSS_E_OBJECT_NOT_FOUND;
  }

  HRESULT GatherWriterStatus(IVssAsync** async) override {
    // Leaves the last step as it is, so the status read afterwards is that of the step before it.
    return Request("GatherWriterStatus", async);
  }
  HRESULT GetWriterMetadataCount(uint32_t* count) override {
    return GiveValue("IVssBackupComponents::GetWriterMetadataCount", "",
                     uint32_t(m_writers->size()), count);
  }
  HRESULT GetWriterMetadata(uint32_t index, GUID* instanceId,
                            IVssExamineWriterMetadata** metadata) override {
    const char* call = "IVssBackupComponents::GetWriterMetadata";
    // Only instanceId and the index are checked here; a null metadata is left to GiveObject, which
    // releases the new object.
    if (!instanceId || index >= m_writers->size()) return OutOfRange(call, index);
    const vss::Writer& writer = (*m_writers)[index];
    const HRESULT result = GiveObject<IVssExamineWriterMetadata>(
        call, std::to_string(index), new WriterMetadata(m_writers, &writer), metadata);
    if (!Failed(result)) *instanceId = writer.instanceId;
    return result;
  }
  HRESULT AddComponent(const GUID& instanceId, const GUID& writerId, uint32_t type,
                       const char16_t* logicalPath, const char16_t* name) override {
    // Converted once, because the same texts go into the record and into the document.
    const std::string path = Narrow(logicalPath), component = Narrow(name);
    const HRESULT result = Call("IVssBackupComponents::AddComponent",
                                GuidText(instanceId) + " " + GuidText(writerId) + " " +
                                    std::to_string(type) + " " + path + " " + component);
    if (Failed(result)) return result;
    std::lock_guard<std::mutex> lock(m_lock);
    DocumentWriter* entry = nullptr;
    for (DocumentWriter& existing : m_document)
      if (SameGuid(existing.writerId, writerId) && SameGuid(existing.instanceId, instanceId))
        entry = &existing;
    // First component of this writer instance. The push_back may move the other entries, so the
    // pointer is taken after it and is not kept past the lock.
    if (!entry) {
      m_document.push_back(DocumentWriter());
      entry = &m_document.back();
      entry->writerId = writerId;
      entry->instanceId = instanceId;
      // The name is found by instance id alone and stays empty when no writer has that instance.
      for (const vss::Writer& writer : *m_writers)
        if (SameGuid(writer.instanceId, instanceId)) entry->instanceName = writer.instanceName;
    }
    // Appended without a check for duplicates: adding the same component twice gives two elements
    // in SaveAsXML and a component count of 2.
    entry->components.push_back({path, component, type});
    return result;
  }
  HRESULT GetWriterComponentsCount(uint32_t* count) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return GiveValue("IVssBackupComponents::GetWriterComponentsCount", "",
                     uint32_t(m_document.size()), count);
  }
  HRESULT GetWriterComponents(uint32_t index, IVssWriterComponentsExt** components) override {
    const char* call = "IVssBackupComponents::GetWriterComponents";
    // Covers the range check and the copying of the entry, so the document cannot be replaced
    // between the two.
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_document.size()) return OutOfRange(call, index);
    return GiveObject<IVssWriterComponentsExt>(
        call, std::to_string(index),
        new WriterComponents(m_writers, m_document[index],
                             m_backupType == kDifferential && m_snapshotTaken),
        components);
  }
  // Builds the document afresh from m_document and the stamps at each call, so it shows what was
  // added up to now. Ids are written by GuidText, without braces.
  HRESULT SaveAsXML(BSTR* xml) override {
    std::lock_guard<std::mutex> lock(m_lock);
    TiXmlElement root("BACKUP_COMPONENTS");
    root.SetAttribute("backupType", BackupTypeText(m_backupType));
    for (const DocumentWriter& entry : m_document) {
      TiXmlElement writer("WRITER_COMPONENTS");
      writer.SetAttribute("writerId", GuidText(entry.writerId).c_str());
      writer.SetAttribute("instanceId", GuidText(entry.instanceId).c_str());
      writer.SetAttribute("instanceName", entry.instanceName.c_str());
      for (const DocumentComponent& component : entry.components) {
        TiXmlElement element("COMPONENT");
        element.SetAttribute("logicalPath", component.logicalPath.c_str());
        element.SetAttribute("componentName", component.name.c_str());
        element.SetAttribute("componentType", int(component.type));
        // The stamps only where the writer gives one or one was set.
        const vss::Component* data = FindComponent(m_writers, entry, component);
        if (data && !data->backupStamp.empty())
          element.SetAttribute("backupStamp", data->backupStamp.c_str());
        // Looked up without the instance, so two instances of a writer with the same component get
        // the same previous stamp.
        const auto previous =
            m_previousStamps.find(StampKey(entry.writerId, component.logicalPath, component.name));
        if (previous != m_previousStamps.end())
          element.SetAttribute("previousBackupStamp", previous->second.c_str());
        // TinyXML copies the element as it is at this moment, so its attributes must be complete
        // before this line. The writer element is inserted after its components for the same
        // reason.
        writer.InsertEndChild(element);
      }
      root.InsertEndChild(writer);
    }
    TiXmlPrinter printer;
    // Without indent and line breaks the document comes out as a single line.
    printer.SetIndent("");
    printer.SetLineBreak("");
    root.Accept(&printer);
    return GiveText("IVssBackupComponents::SaveAsXML", "", printer.CStr(), xml);
  }

  HRESULT InitializeForRestore(BSTR xml) override {
    const std::string text = Narrow(xml);
    TiXmlDocument document;
    document.Parse(text.c_str());
    // Null when the text holds no element, as with a null or empty argument. The scripted result
    // is asked for first, and only then is the document refused.
    const TiXmlElement* root = document.RootElement();
    // Recorded in one line: the document printed without layout.
    std::string recorded = text;
    if (root) {
      TiXmlPrinter printer;
      printer.SetIndent("");
      printer.SetLineBreak("");
      root->Accept(&printer);
      recorded = printer.CStr();
    }
    // Line breaks can still stand inside the text of an element, or in the raw text when there was
    // no root to print.
    for (char& c : recorded)
      if (c == '\n' || c == '\r') c = ' ';
    const HRESULT result = Call("IVssBackupComponents::InitializeForRestore", recorded);
    if (Failed(result)) return result;
    if (!root) return VSS_E_INVALID_XML_DOCUMENT;
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces the document as a whole; components added before this call are gone, and indexes
    // got earlier no longer apply.
    m_document = ReadDocument(*root);
    return result;
  }
  HRESULT SetSelectedForRestore(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                                const char16_t* name, bool selected) override {
    // Like the other restore setters down to AddNewTarget, this leaves a record and changes
    // neither the document nor what other calls return.
    return Call("IVssBackupComponents::SetSelectedForRestore",
                ComponentArgs(writerId, type, logicalPath, name) + " " + std::to_string(selected));
  }
  HRESULT SetSelectedForRestoreEx(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                                  const char16_t* name, bool selected,
                                  const GUID& instanceId) override {
    // The instance id comes last in the record, so the part before it has the same layout as in
    // SetSelectedForRestore.
    return Call("IVssBackupComponentsEx::SetSelectedForRestoreEx",
                ComponentArgs(writerId, type, logicalPath, name) + " " + std::to_string(selected) +
                    " " + GuidText(instanceId));
  }
  HRESULT AddRestoreSubcomponent(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                                 const char16_t* name, const char16_t* subLogicalPath,
                                 const char16_t* subName, bool repair) override {
    return Call("IVssBackupComponents::AddRestoreSubcomponent",
                ComponentArgs(writerId, type, logicalPath, name) + " " + Narrow(subLogicalPath) +
                    " " + Narrow(subName) + " " + std::to_string(repair));
  }
  HRESULT SetAdditionalRestores(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                                const char16_t* name, bool additional) override {
    return Call(
        "IVssBackupComponents::SetAdditionalRestores",
        ComponentArgs(writerId, type, logicalPath, name) + " " + std::to_string(additional));
  }
  HRESULT SetRestoreOptions(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                            const char16_t* name, const char16_t* options) override {
    return Call("IVssBackupComponents::SetRestoreOptions",
                ComponentArgs(writerId, type, logicalPath, name) + " " + Narrow(options));
  }
  HRESULT AddNewTarget(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                       const char16_t* name, const char16_t* path, const char16_t* fileName,
                       bool recursive, const char16_t* alternatePath) override {
    return Call("IVssBackupComponents::AddNewTarget",
                ComponentArgs(writerId, type, logicalPath, name) + " " + Narrow(path) + " " +
                    Narrow(fileName) + " " + std::to_string(recursive) + " " +
                    Narrow(alternatePath));
  }
  // Makes "PreRestore" the last step. The message of GetPreRestoreFailureMsg does not depend on
  // that; it comes straight from the component's failures.
  HRESULT PreRestore(IVssAsync** async) override { return Request("PreRestore", async); }
  HRESULT PostRestore(IVssAsync** async) override { return Request("PostRestore", async); }

 private:
  // A volume accepted for the set, with the id the caller was already given for its snapshot.
  struct PendingSnapshot {
    MachineVolume volume;
    GUID id;
  };

  // What the writers do as they freeze. The registry writer writes every
  // changed hive, which otherwise reaches its file only after the lazy
  // write's delay; a hive it cannot write fails it at freeze.
  void FreezeWriters() {
    // Forgets the failures of the previous attempt, so a retry whose flush succeeds no longer
    // reports them. The caller must hold m_lock.
    m_freezeFailures.clear();
    for (uint32_t i = 0; i < m_writers->size(); ++i) {
      // Without the registry writer in the fixture the hives are not flushed at all. The index is
      // kept as the key because GetWriterStatus is asked by index.
      if (!SameGuid((*m_writers)[i].classId, kRegistryWriter)) continue;
      const uint32_t error = FlushRegistry();
      if (error != ERROR_SUCCESS) m_freezeFailures[i] = error;
    }
  }

  // One name serves three ends: "PrepareForBackup" is recorded as
  // "IVssBackupComponents::PrepareForBackup", selects the async script and becomes the last step.
  // The step changes when the request is made, not when polling ends, and a failed request leaves
  // it alone.
  HRESULT Request(const std::string& request, IVssAsync** async) {
    const HRESULT result = GiveObject<IVssAsync>("IVssBackupComponents::" + request, "",
                                                 new AsyncRequest(request), async);
    // The writers' states follow the steps; gathering their status is none.
    if (!Failed(result) && request != "GatherWriterStatus") {
      std::lock_guard<std::mutex> lock(m_lock);
      m_lastStep = request;
    }
    return result;
  }

  // The writer entries of a restore's document, the fixture's own form.
  static std::vector<DocumentWriter> ReadDocument(const TiXmlElement& root) {
    // Lenient by design of its defaults: a missing id stays all zero, a missing text empty and a
    // missing type 0. Backup type and stamps are not read back, and elements with other names are
    // skipped.
    std::vector<DocumentWriter> entries;
    for (const TiXmlElement* writer = root.FirstChildElement("WRITER_COMPONENTS"); writer;
         writer = writer->NextSiblingElement("WRITER_COMPONENTS")) {
      DocumentWriter entry;
      const char* writerId = writer->Attribute("writerId");
      const char* instanceId = writer->Attribute("instanceId");
      const char* instanceName = writer->Attribute("instanceName");
      if (writerId) ParseGuid(writerId, &entry.writerId);
      if (instanceId) ParseGuid(instanceId, &entry.instanceId);
      if (instanceName) entry.instanceName = instanceName;
      for (const TiXmlElement* component = writer->FirstChildElement("COMPONENT"); component;
           component = component->NextSiblingElement("COMPONENT")) {
        DocumentComponent item;
        const char* path = component->Attribute("logicalPath");
        const char* name = component->Attribute("componentName");
        int type = 0;
        // A missing or non-numeric attribute leaves type at its 0.
        component->QueryIntAttribute("componentType", &type);
        // Attribute gives null when the attribute is missing, and a std::string must not be built
        // from null.
        item.logicalPath = path ? path : "";
        item.name = name ? name : "";
        item.type = uint32_t(type);
        entry.components.push_back(item);
      }
      entries.push_back(entry);
    }
    return entries;
  }

  // The volume of "\\?\Volume{...}\" (the trailing separator optional).
  static bool VolumeOf(const std::string& name, MachineVolume* volume) {
    // The prefix is ten characters, compared exactly. For "\\?\Volume{ab}\" the braces are at 10
    // and 13, so the substring of length 4 is "{ab}", braces included. What follows the closing
    // brace is ignored.
    const size_t open = name.find('{'), close = name.find('}');
    if (name.compare(0, 10, "\\\\?\\Volume") != 0 || open == std::string::npos ||
        close == std::string::npos || close < open)
      return false;
    return FindVolumeByGuid(name.substr(open, close - open + 1), volume);
  }

  WriterList m_writers;
  // Held where the document, the stamps, the snapshot set, the last step and the freeze failures
  // are used. It is not recursive, so code running under it must not call a method of the same
  // Requester that locks it again.
  std::mutex m_lock;
  std::vector<DocumentWriter> m_document;
  std::map<std::string, std::string> m_previousStamps;  // by StampKey
  uint32_t m_backupType = 0;
  bool m_snapshotTaken = false;
  int32_t m_context = 0;
  GUID m_setId{};
  std::vector<PendingSnapshot> m_pending;
  // Compared with WriterState::step. It is empty until the first step is requested, so writers
  // then report stable unless an entry has an empty step.
  std::string m_lastStep;
  // Writer index to the Win32 error it failed with at the last freeze.
  std::map<uint32_t, uint32_t> m_freezeFailures;
};

// Shared by both entry points, which differ in the recorded name alone, so the script can fail one
// and let the other succeed. On failure no Requester is built and *requester stays null.
HRESULT Create(const char* call, IVssBackupComponents** requester) {
  if (!requester) return kComInvalidArgument;
  *requester = nullptr;
  const HRESULT result = Call(call);
  if (Failed(result)) return result;
  *requester = new Requester();
  return result;
}

}  // namespace

// Frees the strings and not the structure, which stays the caller's. Clearing it afterwards means
// that a second call finds null pointers instead of freed ones.
void VssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* properties) {
  if (!properties) return;
  SysFreeString(properties->m_pwszSnapshotDeviceObject);
  SysFreeString(properties->m_pwszOriginalVolumeName);
  SysFreeString(properties->m_pwszOriginatingMachine);
  SysFreeString(properties->m_pwszServiceMachine);
  SysFreeString(properties->m_pwszExposedName);
  SysFreeString(properties->m_pwszExposedPath);
  *properties = VSS_SNAPSHOT_PROP{};
}

HRESULT CreateVssBackupComponentsInternal(IVssBackupComponents** requester) {
  return Create("CreateVssBackupComponentsInternal", requester);
}

HRESULT CreateVssBackupComponents(IVssBackupComponents** requester) {
  return Create("CreateVssBackupComponents", requester);
}

}  // namespace platform

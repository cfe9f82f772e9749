/*
 * Collects what a snapshot writer says about itself into fields and lists, so that a job can
 * search and log it without going back to the metadata. The constructor takes the identity,
 * Initialize reads the restore settings, and the InitializeComponents methods fill the component
 * list, from the metadata for backup or listing and from the document's components for restore. A
 * failing COM call raises an error through VssCheck and leaves in place what was gathered up to
 * then. The look-ups and the dump only read the result.
 */
#include "ods++/server/vam/vss/vss_writer.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_texts.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup/text/utf8_string.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_writer.cpp";
const char kExchangeWriter[] = "Microsoft Exchange Writer";
constexpr uint32_t kComponentNotFound = 5124;

// The kind is compared along with the number, so 5 counts only as a Win32 error and 205 only as a
// status. An exclude that fails in another way ends the whole initialisation.
bool SkipsExclude(const TQ::YError& error) {
  const uint32_t code = error.GetOriginalCcode();
  if (error.GetType() == TQ::YERROR_KIND_WIN32) return code == 5 || code == 123;
  return error.GetType() == TQ::YERROR_KIND_STATUS && code == 205;
}

TQ::YString Number(uint32_t value) { return TQ::YUtil::NumberToString(value); }

}  // namespace

YWriter::YWriter(const TQ::YWinUtil::YWinGuid& writerId, const TQ::YWinUtil::YWinGuid& instanceId,
                 const TQ::YString& writerName)
    : TQ::YBase("YWriter", true),
      m_writerName(writerName),
      m_writerId(writerId),
      m_instanceId(instanceId) {}

void YWriter::Initialize(platform::IVssExamineWriterMetadata* metadata) {
  static const char kFunction[] = "YWriter::Initialize";
  // COM leaves it to the caller to free returned strings, so each one goes through TakeBstr, even
  // the writer name further down whose text is not kept.
  platform::BSTR service = nullptr, procedure = nullptr;
  VssCheck(
      metadata->GetRestoreMethod(&m_restoreMethod, &service, &procedure, &m_writerRestoreCondition,
                                 &m_rebootRequired, &m_alternateMappingCount),
      __LINE__, kSource, kFunction);
  m_restoreService = TakeBstr(service);
  m_userRestoreProcedure = TakeBstr(procedure);
#if KT_VAM_WINVER > 0x501
  // The extended interface is optional: without it no error is raised and m_instanceName stays
  // empty. Once it is there, a failing GetIdentityEx does raise.
  YComPtr<platform::IVssExamineWriterMetadataEx> extended;
  if (metadata->QueryInterface(platform::IID_IVssExamineWriterMetadataEx,
                               reinterpret_cast<void**>(&extended)) >= 0 &&
      extended) {
    GUID instanceId{}, writerId{};
    platform::BSTR name = nullptr, instanceName = nullptr;
    uint32_t usage = 0, source = 0;
    VssCheck(extended->GetIdentityEx(&instanceId, &writerId, &name, &instanceName, &usage, &source),
             __LINE__, kSource, kFunction);
    TakeBstr(name);
    m_instanceName = TakeBstr(instanceName);
  }
  VssCheck(metadata->GetBackupSchema(&m_backupSchema), __LINE__, kSource, kFunction);
#endif
}

// Appends to both lists without emptying them first, so a second call on the same writer would
// enter everything twice.
void YWriter::InitializeComponentsForBackup(platform::IVssExamineWriterMetadata* metadata) {
  static const char kFunction[] = "YWriter::InitializeComponentsForBackup";
  VssCheck(metadata->GetFileCounts(&m_includeCount, &m_excludeCount, &m_componentCount), __LINE__,
           kSource, kFunction);
  // m_excludeCount keeps the metadata's number while m_excludes can be shorter: of 3 excludes with
  // one skipped, the count stays 3 and the list holds 2.
  for (uint32_t i = 0; i < m_excludeCount; ++i) {
    YComPtr<platform::IVssWMFiledesc> file;
    VssCheck(metadata->GetExcludeFile(i, &file), __LINE__, kSource, kFunction);
    auto descriptor = std::make_shared<YVssFileDescriptor>();
    try {
      descriptor->Initialize(file.Get(), YVssFileDescriptor::DESCRIPTOR_WRITER_EXCLUDE);
    } catch (const TQ::YError& error) {
      if (SkipsExclude(error)) continue;
      throw;
    }
    // Reached only when Initialize succeeded, so a skipped exclude leaves no half-filled entry
    // behind.
    m_excludes.push_back(descriptor);
  }
  AddComponents(metadata, kFunction, &YComponent::InitializeForBackup);
}

// Sets m_excludeCount but leaves m_excludes alone, so the count in a dump does not tell how many
// excludes the list holds.
void YWriter::InitializeComponentsForListing(platform::IVssExamineWriterMetadata* metadata) {
  static const char kFunction[] = "YWriter::InitializeComponentsForListing";
  VssCheck(metadata->GetFileCounts(&m_includeCount, &m_excludeCount, &m_componentCount), __LINE__,
           kSource, kFunction);
  AddComponents(metadata, kFunction, &YComponent::InitializeForListing);
}

// Both metadata paths share this loop and differ only in the member function passed in.
// GetFileCounts must have set m_componentCount before; at its initial 0 nothing is added. A
// component joins the list only after its own initialisation returned.
void YWriter::AddComponents(platform::IVssExamineWriterMetadata* metadata, const char* function,
                            void (YComponent::*initialize)(const YWriter&,
                                                           platform::IVssWMComponent*)) {
  for (uint32_t i = 0; i < m_componentCount; ++i) {
    YComPtr<platform::IVssWMComponent> component;
    VssCheck(metadata->GetComponent(i, &component), __LINE__, kSource, function);
    auto made = std::make_shared<YComponent>();
    ((*made).*initialize)(*this, component.Get());
    m_components.push_back(made);
  }
}

void YWriter::InitializeComponentsForRestore(
    YComPtr<platform::IVssWriterComponentsExt> components) {
  static const char kFunction[] = "YWriter::InitializeComponentsForRestore";
  // The Exchange writer's restore adds to the components gathered before.
  if (m_writerName != kExchangeWriter) m_components.clear();
  // The document's count is kept apart from m_componentCount, which goes on holding the metadata's
  // number.
  uint32_t count = 0;
  VssCheck(components->GetComponentCount(&count), __LINE__, kSource, kFunction);
  for (uint32_t i = 0; i < count; ++i) {
    YComPtr<platform::IVssComponent> component;
    VssCheck(components->GetComponent(i, &component), __LINE__, kSource, kFunction);
    auto made = std::make_shared<YComponent>();
    made->InitializeForRestore(*this, component.Get());
    // Where the earlier list was kept, new entries land behind it, so a look-up that matches an
    // old and a new component returns the old one.
    m_components.push_back(made);
  }
}

// List order decides when names repeat. A miss throws instead of returning null, and the error
// carries the name that was looked for.
std::shared_ptr<YComponent> YWriter::FindComponentByName(const TQ::YString& name) const {
  for (const auto& component : m_components)
    if (component->m_name == name) return component;
  TQ::YRaiseInfo(VAM_EXC, kComponentNotFound, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YWriter::FindComponentByName", name.c_str(), VamDriver());
}

std::shared_ptr<YComponent> YWriter::FindComponentByFullPath(const TQ::YString& fullPath) const {
  for (const auto& component : m_components)
    if (Utf8icmp(component->m_fullPath.c_str(), fullPath.c_str()) == 0) return component;
  TQ::YRaiseInfo(VAM_EXC, kComponentNotFound, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YWriter::FindComponentByFullPath", fullPath.c_str(), VamDriver());
}

void DumpWriter(const YWriter& writer, const std::function<void(const TQ::YString&)>& emit) {
  TQ::YString text =
      writer.m_writerName + "\n    Writer id: " + VssGuidText(writer.m_writerId) +
      "\n    Instance id: " + VssGuidText(writer.m_instanceId) +
      "\n    Service name: " + writer.m_restoreService +
      "\n    Instance name: " + writer.m_instanceName +
      "\n    User restore procedure url: " + writer.m_userRestoreProcedure +
      "\n    Writer restore conditions: " + WriterRestoreToString(writer.m_writerRestoreCondition) +
      "\n    Restore method: " + RestoreMethodToString(writer.m_restoreMethod) +
      "\n    Alternate mapping count: " + Number(writer.m_alternateMappingCount) +
      "    Count includes: " + Number(writer.m_includeCount) +
      "    Count excludes: " + Number(writer.m_excludeCount) +
      "    Count components: " + Number(writer.m_componentCount) +
      "\n    Reboot required after restore: " + (writer.m_rebootRequired ? "true" : "false") +
      "\n    Backup schema mask: " + BackupSchemaToString(writer.m_backupSchema);
  // The writer's own data goes out as a single entry, ahead of its components.
  emit(text);
  for (const auto& component : writer.m_components) {
    // Starts anew for each component, so only its first entry gets the heading: of three entries,
    // the second and third pass through unchanged.
    bool first = true;
    DumpComponent(*component, [&](const TQ::YString& entry) {
      emit(first ? TQ::YString("Component: \n" + entry) : entry);
      first = false;
    });
  }
}

TQ::YLogBase& operator<<(TQ::YLogBase& log, const YWriter& writer) {
  DumpWriter(writer, LogEntries(log));
  return log;
}

// An empty pointer adds nothing, and the log is still returned so that a chain of outputs goes on.
TQ::YLogBase& operator<<(TQ::YLogBase& log, std::shared_ptr<YWriter> writer) {
  return writer ? log << *writer : log;
}

// The snapshot manager's writer lookups, documents, partial files, failure
// messages and dump.
#include <algorithm>
#include <functional>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_texts.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

namespace {

// Answers questions from two sources: the writers held in m_writers, and the components document
// and writer metadata held by the service behind m_pVssObject. Lookups in m_writers lock the mutex
// and come in pairs, one returning nullptr and one raising when nothing matches. Questions about a
// document component go through VisitDocumentComponents, which walks the entries and lets a
// callback pick or report components. Documents fetched as XML are turned into UTF-8 by
// ConvertDocument. The walks and document calls use m_pVssObject without a null test, so the
// requester must have been created first.
const char kSource[] = "ods++/server/vam/vss/vss_manager_lookups.cpp";
const char kPrefix[] = "YVssManager ";
constexpr uint32_t kNotFound = 64;
constexpr uint32_t kBadArgument = 36;
// UTF-8 bytes allowed per UTF-16 unit of a converted document.
constexpr uint32_t kBytesPerUnit = 7;

void Check(platform::HRESULT result, uint32_t line, const char* function) {
  VssCheck(result, line, kSource, function);
}

// The code raised here, 64, is the one InitializeWriterMetadataForRestore catches to pass over an
// entry whose writer was not gathered, so the constants in the two files must stay equal.
[[noreturn]] void RaiseNotFound(uint32_t line, const char* function) {
  TQ::YRaise(VAM_EXC, kNotFound, TQ::YERROR_KIND_STATUS, line, kSource, function, VamDriver());
}

// A document from the service as UTF-8, through a buffer sized for any
// conversion of it; frees the COM string.
TQ::YString ConvertDocument(platform::BSTR& xml) {
  // With 10 units the buffer gets 7 * 11 = 77 characters and the conversion is told 71; an empty
  // document still gets 7 and 1. The string must not be null, because its length is read at once.
  const uint32_t units = uint32_t(std::char_traits<char16_t>::length(xml));
  TQ::YHeapPtr<char> buffer(kBytesPerUnit * (units + 1), "Backup component document buffer");
  Utf16ToUtf8(buffer, xml, kBytesPerUnit * units + 1);
  platform::SysFreeString(xml);
  // The parameter is a reference, so this clears the caller's variable too and the freed string
  // cannot be used or freed through it again.
  xml = nullptr;
  return TQ::YString(static_cast<const char*>(buffer));
}

// The text is passed as an argument of %s, so percent signs in names or in the XML are not read as
// format codes.
void Dump(int level, const TQ::YString& text) { Msg(uint32_t(level), "%s", text.c_str()); }

// One component of the document with its name and logical path; true stops
// the walk.
typedef std::function<bool(platform::IVssComponent* component, const TQ::YString& name,
                           const TQ::YString& logicalPath)>
    ComponentVisit;

// Visits the components of the document's entries of the writer class (and
// instance, when given) in order; true when a visit stopped the walk.
bool VisitDocumentComponents(platform::IVssBackupComponents* requester, const GUID& writerId,
                             const GUID* instanceId, const char* function, bool trace,
                             const ComponentVisit& visit) {
  uint32_t entries = 0;
  Check(requester->GetWriterComponentsCount(&entries), __LINE__, function);
  if (trace)
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix,
                   "Called m_pVssObject->GetWriterComponentsCount() and got " +
                       TQ::YUtil::NumberToString(entries) + " writer components.");
  for (uint32_t i = 0; i < entries; ++i) {
    if (trace)
      TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->GetWriterComponents()");
    // Declared inside the loop so that the entry is let go at the end of its round, also on the
    // continue below and when a visit ends the walk.
    YComPtr<platform::IVssWriterComponentsExt> entry;
    Check(requester->GetWriterComponents(i, &entry), __LINE__, function);
    GUID entryInstance{}, entryWriter{};
    Check(entry->GetWriterInfo(&entryInstance, &entryWriter), __LINE__, function);
    // A null instanceId accepts every instance of the writer class; otherwise both ids have to
    // match.
    if (!VssGuidEqual(entryWriter, writerId) ||
        (instanceId && !VssGuidEqual(entryInstance, *instanceId)))
      continue;
    uint32_t count = 0;
    Check(entry->GetComponentCount(&count), __LINE__, function);
    for (uint32_t j = 0; j < count; ++j) {
      YComPtr<platform::IVssComponent> component;
      Check(entry->GetComponent(j, &component), __LINE__, function);
      platform::BSTR text = nullptr;
      Check(component->GetComponentName(&text), __LINE__, function);
      const TQ::YString name = TakeBstr(text);
      Check(component->GetLogicalPath(&text), __LINE__, function);
      const TQ::YString logicalPath = TakeBstr(text);
      // The visitor only borrows the component: the walk's own pointer goes out of scope right
      // after the visit.
      if (visit(component.Get(), name, logicalPath)) return true;
    }
  }
  return false;
}

}  // namespace

// Several instances can share a writer id, and the first one in list order wins. The shared
// pointer keeps the writer alive for the caller even if InitializeForListing clears the list
// afterwards.
std::shared_ptr<YWriter> YVssManager::FindWriterByIdNoException(
    const TQ::YWinUtil::YWinGuid& id) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  for (const auto& writer : m_writers)
    if (VssGuidEqual(writer->m_writerId, id)) return writer;
  return nullptr;
}

// Collects all instances of a writer class in list order, where the single lookup stops at the
// first. No match gives an empty list, not an error.
std::list<std::shared_ptr<YWriter>> YVssManager::FindWritersById(
    const TQ::YWinUtil::YWinGuid& id) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  std::list<std::shared_ptr<YWriter>> found;
  for (const auto& writer : m_writers)
    if (VssGuidEqual(writer->m_writerId, id)) found.push_back(writer);
  return found;
}

// Tells instances of one writer class apart by name; a writer with the right id but another
// instance name is passed over.
std::shared_ptr<YWriter> YVssManager::FindWriterByIdNoException(
    const TQ::YWinUtil::YWinGuid& id, const TQ::YString& instanceName) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  for (const auto& writer : m_writers)
    if (VssGuidEqual(writer->m_writerId, id) && writer->m_instanceName == instanceName)
      return writer;
  return nullptr;
}

// Compares the instance id alone, which is enough to single out one running instance of a writer
// class.
std::shared_ptr<YWriter> YVssManager::FindWriterByInstanceIdNoException(
    const TQ::YWinUtil::YWinGuid& instanceId) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  for (const auto& writer : m_writers)
    if (VssGuidEqual(writer->m_instanceId, instanceId)) return writer;
  return nullptr;
}

// Raises where the NoException form returns nullptr, so the result can be used without a test, as
// LogWriterComponentFailure does.
std::shared_ptr<YWriter> YVssManager::FindWriterById(const TQ::YWinUtil::YWinGuid& id) const {
  if (auto writer = FindWriterByIdNoException(id)) return writer;
  RaiseNotFound(__LINE__, "YVssManager::FindWriterById");
}

std::shared_ptr<YWriter> YVssManager::FindWriterById(const TQ::YWinUtil::YWinGuid& id,
                                                     const TQ::YString& instanceName) const {
  if (auto writer = FindWriterByIdNoException(id, instanceName)) return writer;
  RaiseNotFound(__LINE__, "YVssManager::FindWriterById");
}

std::shared_ptr<YWriter> YVssManager::FindWriterByInstanceId(
    const TQ::YWinUtil::YWinGuid& instanceId) const {
  if (auto writer = FindWriterByInstanceIdNoException(instanceId)) return writer;
  RaiseNotFound(__LINE__, "YVssManager::FindWriterByInstanceId");
}

bool YVssManager::IsWriterSelected(const GUID& id) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // A null id counts as a caller's mistake and raises, so it is not mistaken for a writer that was
  // merely not selected. IsWriterPresent has no such test.
  if (VssGuidIsNull(id))
    TQ::YRaise(CRITICAL, kBadArgument, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YVssManager::IsWriterSelected", VamDriver());
  return std::any_of(m_selectedWriterIds.begin(), m_selectedWriterIds.end(),
                     [&](const GUID& selected) { return VssGuidEqual(selected, id); });
}

bool YVssManager::IsWriterPresent(const GUID& id) const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  return std::any_of(m_writers.begin(), m_writers.end(), [&](const std::shared_ptr<YWriter>& w) {
    return VssGuidEqual(w->m_writerId, id);
  });
}

// Picks the first component of the writer class whose name and logical path both match, whichever
// instance it belongs to. It either sets found or raises, so callers may use the pointer straight
// away.
void YVssManager::FindComponent(const std::shared_ptr<YComponent>& component,
                                YComPtr<platform::IVssComponent>& found) const {
  static const char kFunction[] = "YVssManager::FindComponent";
  const bool matched = VisitDocumentComponents(
      m_pVssObject, component->m_writerId, nullptr, kFunction, false,
      [&](platform::IVssComponent* candidate, const TQ::YString& name,
          const TQ::YString& logicalPath) {
        if (name != component->m_name || logicalPath != component->m_logicalPath) return false;
        // The component handed out needs a reference of its own, because the walk drops its
        // pointer after this visit.
        candidate->AddRef();
        found = YComPtr<platform::IVssComponent>(candidate);
        return true;
      });
  if (matched) return;
  TQ::YRaiseInfo(
      CRITICAL, kBadArgument, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
      ("No component " + component->m_fullPath + " in the backup components document").c_str(),
      VamDriver());
}

// Searches the document again on each call. The count bounds the index for
// GetPartialFileInformation: with a count of 3, the indexes 0 to 2 are valid.
uint32_t YVssManager::GetPartialFileCount(const std::shared_ptr<YComponent>& component) const {
  YComPtr<platform::IVssComponent> found;
  FindComponent(component, found);
  uint32_t count = 0;
  Check(found->GetPartialFileCount(&count), __LINE__, "YVssManager::GetPartialFileCount");
  return count;
}

void YVssManager::GetPartialFileInformation(const std::shared_ptr<YComponent>& component,
                                            uint32_t index, TQ::YString& path,
                                            TQ::YString& fileName, TQ::YString& ranges,
                                            TQ::YString& metadata) const {
  YComPtr<platform::IVssComponent> found;
  FindComponent(component, found);
  // The service fills the strings in the order path, file name, ranges, metadata. The outputs are
  // assigned after the result has been checked.
  platform::BSTR texts[4] = {};
  Check(found->GetPartialFile(index, &texts[0], &texts[1], &texts[2], &texts[3]), __LINE__,
        "YVssManager::GetPartialFileInformation");
  path = TakeBstr(texts[0]);
  fileName = TakeBstr(texts[1]);
  ranges = TakeBstr(texts[2]);
  metadata = TakeBstr(texts[3]);
}

// Returns the text last kept by SaveBackupComponentsDocument or InitializeForRestore without
// asking the service, so later changes to the requester do not show in it.
TQ::YString YVssManager::GetCurrentBackupComponentsDocument() const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  return m_backupComponentDocument;
}

TQ::YString YVssManager::SaveBackupComponentsDocument() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SaveAsXML()");
  platform::BSTR xml = nullptr;
  Check(m_pVssObject->SaveAsXML(&xml), __LINE__, "YVssManager::SaveBackupComponentsDocument");
  // When the service hands back no string, the document kept before stays and is returned.
  if (xml) m_backupComponentDocument = ConvertDocument(xml);
  return m_backupComponentDocument;
}

// Searches the metadata the service holds now, not m_writers, and matches on the instance id. No
// match gives an empty pointer, so callers test Get() before use.
YComPtr<platform::IVssExamineWriterMetadata> YVssManager::CurrentWriterMetadata(
    const GUID& instanceId, const char* function) const {
  uint32_t count = 0;
  Check(m_pVssObject->GetWriterMetadataCount(&count), __LINE__, function);
  for (uint32_t i = 0; i < count; ++i) {
    GUID id{};
    YComPtr<platform::IVssExamineWriterMetadata> metadata;
    Check(m_pVssObject->GetWriterMetadata(i, &id, &metadata), __LINE__, function);
    if (VssGuidEqual(id, instanceId)) return metadata;
  }
  return YComPtr<platform::IVssExamineWriterMetadata>();
}

TQ::YString YVssManager::GetCurrentWriterMetadataDocument(
    const std::shared_ptr<YWriter>& writer) const {
  static const char kFunction[] = "YVssManager::GetCurrentWriterMetadataDocument";
  const YComPtr<platform::IVssExamineWriterMetadata> metadata =
      CurrentWriterMetadata(writer->m_instanceId, kFunction);
  if (metadata.Get()) {
    platform::BSTR xml = nullptr;
    Check(metadata->SaveAsXML(&xml), __LINE__, kFunction);
    if (xml) return ConvertDocument(xml);
  }
  // Reached when the instance has no metadata or its XML came back null. The caller gets an empty
  // string, and the writer is described in the trace only if that class is on.
  if (TQ::ClassTraceOn(VAM_VSS)) {
    TQ::YString text = "Cannot load writer metadata document for ";
    bool first = true;
    DumpWriter(*writer, [&](const TQ::YString& entry) {
      // DumpWriter delivers the writer in several entries; the heading is put in front of the
      // first one only.
      if (first)
        TQ::ClassTrace(VAM_VSS, kPrefix, text + entry);
      else
        TQ::ClassTrace(VAM_VSS, kPrefix, entry);
      first = false;
    });
  }
  return TQ::YString();
}

TQ::YString YVssManager::GetWriterStatusString(uint32_t state) const {
  return WriterStateToString(state);
}

// Reports the failure messages that writers left on their components. A null instanceId covers all
// instances, while writerId is dereferenced and must be set. Builds for 0x501 or lower have an
// empty body.
void YVssManager::LogWriterComponentFailure(const GUID* writerId, const GUID* instanceId) const {
#if KT_VAM_WINVER > 0x501
  static const char kFunction[] = "YVssManager::LogWriterComponentFailure";
  VisitDocumentComponents(
      m_pVssObject, *writerId, instanceId, kFunction, true,
      [&](platform::IVssComponent* component, const TQ::YString& name,
          const TQ::YString& logicalPath) {
        platform::BSTR text = nullptr;
        Check(component->GetPreRestoreFailureMsg(&text), __LINE__, kFunction);
        const TQ::YString preRestore = TakeBstr(text);
        Check(component->GetPostRestoreFailureMsg(&text), __LINE__, kFunction);
        const TQ::YString postRestore = TakeBstr(text);
        TQ::YString prepareForBackup, postSnapshot;
#if KT_VAM_WINVER >= 0x600
        YComPtr<platform::IVssComponentEx> extended;
        // The two backup messages belong to the extended component interface, so it is queried
        // first; without this block their strings stay empty and are left out below.
        Check(component->QueryInterface(platform::IID_IVssComponentEx,
                                        reinterpret_cast<void**>(&extended)),
              __LINE__, kFunction);
        Check(extended->GetPrepareForBackupFailureMsg(&text), __LINE__, kFunction);
        prepareForBackup = TakeBstr(text);
        Check(extended->GetPostSnapshotFailureMsg(&text), __LINE__, kFunction);
        postSnapshot = TakeBstr(text);
#endif
        // Tested after the messages have been fetched, so the service is asked for them even when
        // nothing is traced.
        if (!TQ::ClassTraceOn(VAM_VSS)) return false;
        TQ::ClassTrace(VAM_VSS, kPrefix,
                       "   Writer   Id Writer Name: " + FindWriterById(*writerId)->m_writerName);
        TQ::ClassTrace(VAM_VSS, kPrefix, "              Name: " + name);
        TQ::ClassTrace(VAM_VSS, kPrefix, "      Logical Path: " + logicalPath);
        const std::pair<const char*, const TQ::YString*> messages[] = {
            {"      Prepare For Backup Failure Message: ", &prepareForBackup},
            {"      PostSnapshot Failure Message: ", &postSnapshot},
            {"      Prepare For Restore Failure Message: ", &preRestore},
            {"      Post Restore Failure Message: ", &postRestore}};
        for (const auto& message : messages)
          if (!message.second->empty())
            TQ::ClassTrace(VAM_VSS, kPrefix, message.first + *message.second);
        // False keeps the walk going, so that each matching component is reported and not just the
        // first.
        return false;
      });
#endif
}

void YVssManager::LogDump(int level) {
  // The range is tested while the level is still signed: cast first, -1 would become 4294967295.
  // Returning here also avoids building the whole dump for a level that is off.
  if (level < 0 || level >= 500 || !TQ::ClassTraceOn(uint32_t(level))) return;
  Dump(level, "==============================");
  Dump(level, "Comprehensive YVssManager dump:");
  Dump(level, "m_snapshotSetID: " + VssGuidText(m_snapshotSetID));
  Dump(level, "m_backupComponentDocument:");
  Dump(level, m_backupComponentDocument);
  Dump(level, "Instantiated writers:");
  for (const auto& writer : m_writers)
    DumpWriter(*writer, [level](const TQ::YString& entry) { Dump(level, entry); });
  Dump(level, "Selected writer IDs:");
  for (const GUID& id : m_selectedWriterIds) Dump(level, "  " + VssGuidText(id));
  Dump(level, "Selected Components:");
  for (const auto& component : m_selectedComponents)
    DumpComponent(*component, [level](const TQ::YString& entry) { Dump(level, entry); });
  Dump(level, "m_volumes:");
  for (const TQ::YVolume& volume : m_volumes)
    Dump(level, volume.GetLabel() + " " + TQ::YString(volume));
  Dump(level, "m_dirtoSnapPathCache:");
  for (const auto& entry : m_dirtoSnapPathCache)
    Dump(level, "  " + entry.first + " -> " + entry.second);
  Dump(level, TQ::YString("m_bPreRestored = ") + (m_bPreRestored ? "true" : "false"));
  Dump(level, "End of YVssManager dump");
  Dump(level, "=======================");
}

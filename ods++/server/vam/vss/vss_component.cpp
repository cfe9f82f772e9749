/*
 * Fills a component from the snapshot service in one of three ways and writes it out as text. The
 * listing form copies the plain fields; the backup form runs the listing first and then adds file
 * descriptors and, in newer builds, dependencies; the restore form reads the few fields that the
 * requester's document holds. All of them take the writer's id and name, so the writer must have
 * these before its components are read. Failing service calls always raise, while some failures to
 * resolve a file only leave that file out.
 */
#include "ods++/server/vam/vss/vss_component.h"

#include "ods++/server/vam/vss/vss_com.h"
#include "ods++/server/vam/vss/vss_writer.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/filter_trace.h"
#include "sup++/util/number_string.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_component.cpp";
constexpr uint32_t kDescriptorLinesPerEntry = 100;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kUnrecognizedVolumePath = 205;

// The caption without line breaks, each "\" shown as " - ".
TQ::YString CleanCaption(const TQ::YString& caption) {
  std::string clean;
  for (char c : caption) {
    // Dropped without a space in its place: "Line1", CR, LF, "A\B" becomes "Line1A - B".
    if (c == '\r' || c == '\n') continue;
    if (c == '\\')
      clean += " - ";
    else
      clean.push_back(c);
  }
  return TQ::YString(std::move(clean));
}

bool IsWin32(const TQ::YError& error, uint32_t code) {
  // The kind must match as well as the number, since 5 means access denied only among Win32
  // errors.
  return error.GetType() == TQ::YERROR_KIND_WIN32 && error.GetOriginalCcode() == code;
}

// A file-group file (or a writer exclude) that cannot be resolved is left
// out for these; a database or log file only for access denied.
bool SkipsFileGroupFile(const TQ::YError& error) {
  // 205 counts only with the status kind; a Win32 error with the same number is not tolerated.
  return IsWin32(error, kAccessDenied) || IsWin32(error, kInvalidName) ||
         (error.GetType() == TQ::YERROR_KIND_STATUS &&
          error.GetOriginalCcode() == kUnrecognizedVolumePath);
}

// Frees the information block on every path out of InitializeForBackup.
class InfoBlock {
 public:
  // The component is borrowed and must outlive the block. If the call fails, the constructor
  // throws and the destructor does not run, so nothing is freed that was never handed out.
  InfoBlock(platform::IVssWMComponent* component, const char* function) : m_component(component) {
    VssCheck(component->GetComponentInfo(&m_info), __LINE__, kSource, function);
  }
  ~InfoBlock() {
    if (m_info) m_component->FreeComponentInfo(m_info);
  }
  // A copy would free the same block a second time.
  InfoBlock(const InfoBlock&) = delete;
  InfoBlock& operator=(const InfoBlock&) = delete;
  const platform::VssComponentInfo* operator->() const { return m_info; }

 private:
  platform::IVssWMComponent* m_component;
  platform::VssComponentInfo* m_info = nullptr;
};

TQ::YString Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

TQ::YString ComponentFullPath(const TQ::YString& logicalPath, const TQ::YString& name) {
  TQ::YString path = logicalPath;
  // After this the path holds at least a backslash, so front() below is valid even when both texts
  // are empty. "" and "Catalog" give "\Catalog"; "Databases\" and "DB1" give "\Databases\DB1".
  if (path.empty() || path.back() != '\\') path += "\\";
  path += name;
  if (path.front() != '\\') path = "\\" + path;
  return path;
}

void YComponent::InitializeForListing(const YWriter& writer, platform::IVssWMComponent* component) {
  static const char kFunction[] = "YComponent::InitializeForListing";
  InfoBlock info(component, kFunction);
  m_writerId = writer.m_writerId;
  m_writerName = writer.m_writerName;
  m_logicalPath = TQ::YString(static_cast<const char16_t*>(info->logicalPath));
  m_name = TQ::YString(static_cast<const char16_t*>(info->componentName));
  m_caption = CleanCaption(TQ::YString(static_cast<const char16_t*>(info->caption)));
  m_componentType = info->type;
  m_hasRestoreMetadata = info->restoreMetadata;
  m_notifyOnBackupComplete = info->notifyOnBackupComplete;
  m_selectableForBackup = info->selectable;
  m_selectableForRestore = info->selectableForRestore;
  m_componentFlags = info->componentFlags;
  m_fullPath = ComponentFullPath(m_logicalPath, m_name);
}

void YComponent::InitializeForBackup(const YWriter& writer, platform::IVssWMComponent* component) {
  static const char kFunction[] = "YComponent::InitializeForBackup";
  InitializeForListing(writer, component);
  // The listing step has already freed its own block on return, so the counts need a second one.
  InfoBlock info(component, kFunction);

  struct Kind {
    uint32_t count;
    platform::HRESULT (platform::IVssWMComponent::*get)(uint32_t, platform::IVssWMFiledesc**);
    YVssFileDescriptor::DESCRIPTOR_TYPE type;
    bool fileGroup;
  };
  // The order of the rows is the order of m_fileDescriptors: file groups, then databases, then
  // logs.
  const Kind kinds[] = {{info->fileCount, &platform::IVssWMComponent::GetFile,
                         YVssFileDescriptor::DESCRIPTOR_FILE_GROUP, true},
                        {info->databases, &platform::IVssWMComponent::GetDatabaseFile,
                         YVssFileDescriptor::DESCRIPTOR_DATABASE, false},
                        {info->logFiles, &platform::IVssWMComponent::GetDatabaseLogFile,
                         YVssFileDescriptor::DESCRIPTOR_DATABASE_LOG, false}};
  for (const Kind& kind : kinds) {
    for (uint32_t i = 0; i < kind.count; ++i) {
      YComPtr<platform::IVssWMFiledesc> file;
      // Outside the try block, so a failing service call ends the component even for a file group;
      // only resolving the path may be forgiven.
      VssCheck((component->*kind.get)(i, &file), __LINE__, kSource, kFunction);
      auto descriptor = std::make_shared<YVssFileDescriptor>();
      try {
        descriptor->Initialize(file.Get(), kind.type);
      } catch (const TQ::YError& error) {
        // Error 123 on a file-group file skips it, on a database file it goes on to the caller. A
        // skipped descriptor has not been added yet, so nothing needs undoing.
        if (kind.fileGroup ? SkipsFileGroupFile(error) : IsWin32(error, kAccessDenied)) continue;
        throw;
      }
      m_fileDescriptors.push_back(descriptor);
    }
  }
#if KT_VAM_WINVER > 0x501
  for (uint32_t i = 0; i < info->dependencies; ++i) {
    YComPtr<platform::IVssWMDependency> dependency;
    VssCheck(component->GetDependency(i, &dependency), __LINE__, kSource, kFunction);
    auto made = std::make_shared<YDependency>();
    try {
      // Takes this component as an argument, so the listing fields must be filled by now.
      made->Initialize(*this, dependency.Get());
    } catch (const TQ::YError& error) {
      if (IsWin32(error, kAccessDenied)) continue;
      throw;
    }
    m_dependencies.push_back(made);
  }
#endif
}

// Leaves the caption, the flags and both lists untouched.
void YComponent::InitializeForRestore(const YWriter& writer, platform::IVssComponent* component) {
  static const char kFunction[] = "YComponent::InitializeForRestore";
  m_writerId = writer.m_writerId;
  m_writerName = writer.m_writerName;
  VssCheck(component->GetComponentType(&m_componentType), __LINE__, kSource, kFunction);
  platform::BSTR text = nullptr;
  VssCheck(component->GetComponentName(&text), __LINE__, kSource, kFunction);
  // TakeBstr clears the variable, so each of the following calls gets it empty and no string is
  // lost or freed twice.
  m_name = TakeBstr(text);
  VssCheck(component->GetLogicalPath(&text), __LINE__, kSource, kFunction);
  m_logicalPath = TakeBstr(text);
  m_fullPath = ComponentFullPath(m_logicalPath, m_name);
  VssCheck(component->GetBackupMetadata(&text), __LINE__, kSource, kFunction);
  m_backupMetadata = TakeBstr(text);
}

// Compares identity only, with case: "log" and "Log" differ, while type, caption, flags and lists
// do not count.
bool operator==(const YComponent& a, const YComponent& b) {
  return a.m_name == b.m_name && a.m_writerName == b.m_writerName &&
         a.m_logicalPath == b.m_logicalPath && a.m_fullPath == b.m_fullPath &&
         VssGuidEqual(a.m_writerId, b.m_writerId);
}

void DumpComponent(const YComponent& component,
                   const std::function<void(const TQ::YString&)>& emit) {
  TQ::YString text =
      "    Name: " + component.m_name + "\n    Logical path: " + component.m_logicalPath +
      "\n    Caption: " + component.m_caption + "\n    Full path: " + component.m_fullPath +
      "\n    Component type: " + TQ::YUtil::NumberToString(component.m_componentType) +
      "\n    Is selectable for backup: " + Flag(component.m_selectableForBackup) +
      "\n    Is selectable for restore: " + Flag(component.m_selectableForRestore) +
      "\n    Has restore metadata: " + Flag(component.m_hasRestoreMetadata) +
      "\n    Notify on backup complete: " + Flag(component.m_notifyOnBackupComplete) +
      "\n    Component Descriptor Paths:";
  uint32_t lines = 0;
  for (const auto& descriptor : component.m_fileDescriptors) {
    // The line that starts a new entry is not counted, so the first entry holds 100 descriptor
    // lines and later full ones 101; 250 lines split into 100, 101 and 49.
    if (++lines > kDescriptorLinesPerEntry) {
      emit(text);
      text.clear();
      lines = 0;
    }
    // Empty only right after an entry was sent, so a follow-up entry does not begin with a line
    // break.
    if (!text.empty()) text += "\n";
    text += "\t\t" + TQ::DescriptorTraceText(*descriptor);
  }
#if KT_VAM_WINVER > 0x501
  if (!component.m_dependencies.empty()) text += "\n";
  for (const auto& dependency : component.m_dependencies)
    text += "        dependency writer ID " + VssGuidText(dependency->m_writerId) +
            "        dependency logical path " + dependency->m_logicalPath +
            "        dependency component name " + dependency->m_componentName;
#endif
  // Sends the rest, so even a component without descriptors yields one entry.
  emit(text);
}

std::function<void(const TQ::YString&)> LogEntries(TQ::YLogBase& log) {
  // Shared because std::function may copy the lambda, and all copies must agree on whether an
  // entry was written. The log is held by reference and must outlive the function.
  auto first = std::make_shared<bool>(true);
  return [&log, first](const TQ::YString& entry) {
    // Ends the previous entry before the next one starts; the last entry is left open for the
    // caller.
    if (!*first) log << TQ::YLogTypes::ENDL;
    *first = false;
    log << entry;
  };
}

TQ::YLogBase& operator<<(TQ::YLogBase& log, const YComponent& component) {
  DumpComponent(component, LogEntries(log));
  return log;
}

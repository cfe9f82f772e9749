/*
 * Holds the working state of one object during a job: its options and object XML, the piece, file
 * and header managers, the object thread and the timing counters. The job's mode decides at
 * construction whether the backup or the restore managers are made. The option getters search
 * m_optionsXml, so LoadOptionsXml has to run before them. A command keeps a YCommandHold while it
 * uses the managers. Deinitialize refuses new holds, cancels the managers, waits for the thread
 * and for the holds of other threads, and destroys the managers last.
 */
#include "ods++/server/vam/object/y_object_context_base.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "sup++/codec/y_md5.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

// The contexts whose managers this thread holds for a command.
thread_local std::vector<const YObjectContextBase*> t_heldContexts;

const char kSource[] = "ods++/server/vam/object/y_object_context_base.cpp";
// A document this long or longer is left out of the dump.
constexpr size_t kDumpLimit = 16384;
constexpr uint32_t kFixedDrive = 3;

// Accepts a context without an object; its thread is then named just "Object thread - ".
TQ::YString DisplayName(const std::shared_ptr<YObject>& object) {
  return object ? object->GetDisplayName() : TQ::YString();
}

// "C:\Data\\" becomes "C:\Data" and "C:\" becomes "C:". A path of nothing but backslashes becomes
// empty.
TQ::YString WithoutTrailingSeparators(TQ::YString path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Prints into memory first, so that LogDump can check the length before it writes anything.
TQ::YString Printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  document.Accept(&printer);
  return TQ::YString(printer.CStr());
}

TQ::YString Decimal(uint64_t value) { return TQ::YUtil::NumberToString(value); }

}  // namespace

// object may be null, which skips the path hash and the path; jobContext is used at once and must
// not be. The three size defaults are 1024^3, 25 * 1024^2 and 1024^2.
YObjectContextBase::YObjectContextBase(const std::shared_ptr<YObject>& object,
                                       YJobContextBase* jobContext)
    : TQ::YBase("YObjectContextBase", true),
      m_jobContext(jobContext),
      m_object(object),
      m_isOpen(false),
      m_objectThread("Object thread - " + DisplayName(object)),
      m_largeFileSize(1073741824),
      m_largeFilePartSize(26214400),
      m_defaultFilePartSize(1048576),
      m_lock(kLockName),
      m_cancelled(false) {
  if (m_object) {
    // The hash comes from the path without a view, so it does not depend on the job. The path kept
    // in m_objectPath is resolved in the job's view and is set only when the job has a task.
    m_objectPathHash = TQ::YMd5::Md5(TQ::YString(m_object->GetPath()));
    if (m_jobContext->IsTaskPresent()) m_objectPath = m_object->GetPath(m_jobContext->GetJobView());
  }
  switch (m_jobContext->GetMode()) {
    case YJobContextBase::INIT_LEVEL_BACKUP:
      m_piecesManager.Reset(new YPiecesBackupManager());
      m_fileManager.Reset(new YFileBackupManager());
      break;
    case YJobContextBase::INIT_LEVEL_RESTORE:
      m_piecesManager.Reset(new YPiecesRestoreManager());
      m_fileManager.Reset(new YFileRestoreManager());
      break;
    // In any other mode both managers stay empty, which is why Deinitialize and PerformanceDump
    // test IsEmpty before they use them.
    default:
      break;
  }
}

// The qualified call states that this class's version runs; an override belongs to a derived part
// that is already destroyed here.
YObjectContextBase::~YObjectContextBase() { YObjectContextBase::Deinitialize(); }

void YObjectContextBase::Trace(uint32_t level, const TQ::YString& text) {
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

// Collects the matching Option elements in document order. The type is compared without regard to
// case, the element name with it. The pointers lead into m_optionsXml and become invalid when
// LoadOptionsXml clears it.
std::list<TiXmlElement*> YObjectContextBase::QueryObjectOptions(const TQ::YString& type) {
  std::list<TiXmlElement*> options;
  TiXmlElement* root = m_optionsXml.RootElement();
  if (!root) return options;
  for (TiXmlElement* option = root->FirstChildElement("Option"); option;
       option = option->NextSiblingElement("Option")) {
    const char* optionType = option->Attribute("Type");
    if (optionType && strcasecmp(optionType, type.c_str()) == 0) options.push_back(option);
  }
  return options;
}

TiXmlElement* YObjectContextBase::QueryObjectOption(const TQ::YString& type) {
  std::list<TiXmlElement*> options = QueryObjectOptions(type);
  return options.empty() ? nullptr : options.front();
}

// Takes the first matching option that has the attribute, not simply the first matching option: if
// the first lacks it and the second has "5", the result is "5". An attribute that is present but
// empty counts as a value, so the default is not used for it.
TQ::YString YObjectContextBase::GetObjectOption(const TQ::YString& type, const TQ::YString& name,
                                                const TQ::YString& defaultValue) {
  for (TiXmlElement* option : QueryObjectOptions(type))
    if (const char* value = option->Attribute(name.c_str())) return TQ::YString(value);
  return defaultValue;
}

// Finds the value for both number getters and checks its characters before they convert it. Null
// means that no option of the type has the attribute; otherwise the pointer leads into
// m_optionsXml and lasts as long as the element.
const char* YObjectContextBase::GetObjectOptionDigits(const TQ::YString& type,
                                                      const TQ::YString& name) {
  for (TiXmlElement* option : QueryObjectOptions(type)) {
    const char* value = option->Attribute(name.c_str());
    if (!value) continue;
    // A setting with trailing text ("12x") is not taken for its leading digits.
    const TQ::YString text(value);
    const size_t end = text.find_last_not_of(" \t");
    // For "12x" the last non-blank and the first foreign character are both at index 2, so it
    // raises. For " 12 " there is no foreign character, the search gives npos, which is above end,
    // and the value passes. A blank value raises through the first test, and "-1" raises because
    // of its sign.
    if (end == std::string::npos || text.find_first_not_of(" \t0123456789") <= end)
      TQ::YUtil::PrvRaiseNotANumber(__LINE__, "TQ::YUtil::StringToNumber", value);
    return value;
  }
  return nullptr;
}

// The default covers a missing setting only. A malformed one raises in GetObjectOptionDigits, so a
// typing error does not silently turn into the default.
uint32_t YObjectContextBase::GetObjectOptionNumber(const TQ::YString& type, const TQ::YString& name,
                                                   const uint32_t& defaultValue) {
  const char* digits = GetObjectOptionDigits(type, name);
  return digits ? TQ::YUtil::StringToNumber<uint32_t>(digits) : defaultValue;
}

uint64_t YObjectContextBase::GetObjectOptionNumber64(const TQ::YString& type,
                                                     const TQ::YString& name,
                                                     const uint64_t& defaultValue) {
  const char* digits = GetObjectOptionDigits(type, name);
  return digits ? TQ::YUtil::StringToNumber<uint64_t>(digits) : defaultValue;
}

void YObjectContextBase::SetObjectXml(const TQ::YString& text) {
  // TinyXML's Parse adds to the nodes already in the document, so the old ones must go first. A
  // parse error is not thrown; it stays readable in the document's error state.
  m_objectXml.Clear();
  m_objectXml.Parse(text.c_str());
}

// Returns an empty string on success and the parser's message with row and column on failure,
// leaving it to the caller to raise or log.
TQ::YString YObjectContextBase::LoadOptionsXml(const TQ::YString& text) {
  m_optionsXml.Clear();
  // strspn gives the index of the first character that is not white space; if that is the
  // terminator, the text is blank. This is tested ahead of the parser because TinyXML reports an
  // empty document as an error, while here it just means no options.
  if (text.c_str()[strspn(text.c_str(), " \t\r\n")] == '\0') return TQ::YString();
  m_optionsXml.Parse(text.c_str());
  if (!m_optionsXml.Error()) return TQ::YString();
  const TQ::YString error = TQ::YString(m_optionsXml.ErrorDesc()) + " at row " +
                            TQ::YUtil::NumberToString(m_optionsXml.ErrorRow()) + ", column " +
                            TQ::YUtil::NumberToString(m_optionsXml.ErrorCol());
  // Drops whatever was parsed before the error, so the getters fall back to their defaults rather
  // than work from half the settings.
  m_optionsXml.Clear();
  return error;
}

// Raises for either of two causes: this context's own flag, which Deinitialize sets, or a
// cancellation of the whole job, which the job context checks for itself.
void YObjectContextBase::CheckCancel() {
  if (m_cancelled)
    TQ::YRaise(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YObjectContextBase::CheckCancel", VamDriver());
  m_jobContext->CheckCancel();
}

// Asks the job for the context registered under m_object, since a bare this cannot yield a pointer
// that shares ownership.
std::shared_ptr<YObjectContext> YObjectContextBase::GetContextPtr() {
  return m_jobContext->GetObjectContext(m_object);
}

// Ends the three managers under m_lock, passing the same status object through them in turn. The
// piece and file managers are used without a test, so this needs a context in backup or restore
// mode that has not been deinitialized.
void YObjectContextBase::DeinitializeManagers(TQ::YError& status) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_piecesManager->EndOfData(status);
  m_fileManager->Abort(status);
  m_headerManager.EndOfData(status);
}

// Registers a command twice: in the context's counter, which all threads see, and in this thread's
// own list, from which Deinitialize learns how many of the holds are its caller's.
YObjectContextBase::YCommandHold::YCommandHold(YObjectContextBase& context) : m_context(context) {
  // Counted before the check, so that Deinitialize either refuses this
  // command or waits for it.
  ++m_context.m_runningCommands;
  if (m_context.m_commandsRefused) {
    // A constructor that throws gets no destructor call, so the count is taken back by hand;
    // otherwise Deinitialize would wait forever for a command that never ran.
    --m_context.m_runningCommands;
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YObjectContextBase::YCommandHold", "The object's managers are ending",
                   VamDriver());
  }
  t_heldContexts.push_back(&m_context);
}

// Has to run on the thread that made the hold, because the list is thread-local and the search
// must find the entry. Just one entry is erased, so nested holds on the same context stay counted.
YObjectContextBase::YCommandHold::~YCommandHold() {
  t_heldContexts.erase(std::find(t_heldContexts.begin(), t_heldContexts.end(), &m_context));
  --m_context.m_runningCommands;
}

// Ends the context in steps that depend on each other: refuse, cancel, wait, destroy. Managers
// destroyed before the wait could still be in use by the object thread or by a running command.
// After a first call the managers and the file index are empty, so a later call passes over their
// steps.
void YObjectContextBase::Deinitialize() {
  m_commandsRefused = true;
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (m_fileIndex)
    YVamDatabaseProcedures::CompactDatabase(std::shared_ptr<YVamDatabase>(m_fileIndex));
  // From here on CheckCancel raises, which lets work that polls it stop by itself before the
  // thread is waited for.
  m_cancelled = true;
  if (!m_piecesManager.IsEmpty()) {
    // An error from Cancel is dropped here and below, so that one failing manager cannot keep the
    // rest of the teardown from running.
    try {
      m_piecesManager->Cancel();
    } catch (const TQ::YError&) {
    }
  }
  if (!m_fileManager.IsEmpty()) {
    try {
      m_fileManager->Cancel();
    } catch (const TQ::YError&) {
    }
  }
  // The thread may need the lock to end.
  lock.Rewind();
  m_objectThread.Stop();
  // A close tears its own context down while it holds it.
  const auto own =
      static_cast<uint32_t>(std::count(t_heldContexts.begin(), t_heldContexts.end(), this));
  while (m_runningCommands > own) SvcPollingDispatch();
  // Taken again before the members are reset, as code under m_lock may look at them. With three
  // holds, one of them this thread's, the loop above ended when the count fell to 1; waiting for 0
  // would have waited on its own caller.
  lock.FastForward();
  m_fileManager.Reset();
  m_piecesManager.Reset();
  m_fileIndex.reset();
  try {
    // The header manager is a direct member, not a pointer, so it is shut down here rather than
    // reset.
    m_headerManager.Deinitialize();
  } catch (const TQ::YError&) {
  }
}

// Builds the filter that covers the selections of all schedules together. The entries of
// m_filesToExclude go in first, even when the options name no selections, so that list must be
// filled before this call. Each include with a path also enters its folder and the folders above
// it into m_allSchedulesFolders.
void YObjectContextBase::LoadUnionOfAllSchedulesSelections() {
  m_allSchedulesFilter.Add(m_filesToExclude, true);
  TiXmlElement* root = m_optionsXml.RootElement();
  TiXmlElement* selections = root ? root->FirstChildElement("AllSchedulesSelections") : nullptr;
  if (!selections) return;
  for (TiXmlElement* include = selections->FirstChildElement(); include;
       include = include->NextSiblingElement()) {
    if (include->ValueStr() != "Include")
      TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YObjectContextBase::LoadUnionOfAllSchedulesSelections",
                     "<AllSchedulesSelections> tag may only contain <Include> tags", VamDriver());
    const char* attribute = include->Attribute("path");
    TQ::YString path(attribute ? attribute : "");
    // A missing path and an empty one both select all volumes of the fixed drive type. This branch
    // adds nothing to m_allSchedulesFolders.
    if (path.empty()) {
      Trace(CRITICAL, "Adding AllSchedulesInclude: (all of File Systems)");
      std::vector<TQ::YVolume> volumes;
      TQ::YVolUtil::BuildVolumeList(volumes, kFixedDrive);
      for (const TQ::YVolume& volume : volumes) {
        // CSVFS is the file system name that Windows reports for Cluster Shared Volumes; these are
        // left out of the general selection.
        if (volume.GetFsType() == "CSVFS") continue;
        // A volume mounted without a drive letter can still be named by its GUID path.
        const TQ::YString root =
            volume.HasDriveLetterPath() ? volume.GetDriveLetterPath() : volume.GetGuidPath();
        m_allSchedulesFilter.Add(std::make_shared<TQ::YFileDescriptor>(root, "*", true, false),
                                 false, TQ::YNullable<bool>());
      }
      continue;
    }
    const TQ::YString bare = WithoutTrailingSeparators(path);
    // A volume root needs its backslash: to Windows "C:" is the current directory of that drive,
    // while "C:\" is its root.
    if (TQ::YWinUtil::IsPathVolume(bare)) path = bare + "\\";
    Trace(CRITICAL, "Adding AllSchedulesInclude: " + path);
    m_allSchedulesFilter.Add(std::make_shared<TQ::YFileDescriptor>(path, "*", true, false), false,
                             TQ::YNullable<bool>());
    // A second entry for the path alone, without the "*" pattern of the first.
    m_allSchedulesFilter.Add(std::make_shared<TQ::YFileDescriptor>(path, false), false,
                             TQ::YNullable<bool>());
    // Walks upwards from the selected folder: "C:\Data\Docs" enters itself, then "C:\Data", then
    // "C:". The names are stored without trailing backslashes, so a lookup has to use the same
    // form.
    for (TQ::YString folder = bare; !folder.empty();) {
      m_allSchedulesFolders.insert(folder);
      TQ::YString parent = WithoutTrailingSeparators(TQ::YUtil::RemoveFileFromPath(folder, "\\"));
      // A root that RemoveFileFromPath cannot shorten comes back unchanged; without this test the
      // loop would not end.
      if (parent == folder) break;
      folder = parent;
    }
  }
}

// Turns the Excludes elements of the options into descriptors. An element with an empty path
// applies to all volumes of the fixed drive type and yields one descriptor for each of them.
YObjectContextBase::Descriptors YObjectContextBase::GetObjectExcludes() {
  Descriptors excludes;
  TiXmlElement* root = m_optionsXml.RootElement();
  TiXmlElement* list = root ? root->FirstChildElement("Excludes") : nullptr;
  if (!list) return excludes;
  for (TiXmlElement* element = list->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    const char* attribute = element->Attribute("path");
    // An element without a path stands for nothing.
    if (!attribute) continue;
    const char* fileSpec = element->Attribute("fileSpec");
    const TQ::YString path(attribute);
    // The try block sits inside the loop, so a bad element costs only itself and the following
    // ones are still read.
    try {
      if (!path.empty()) {
        excludes.push_back(std::make_shared<TQ::YFileDescriptor>(element));
        continue;
      }
      std::vector<TQ::YVolume> volumes;
      TQ::YVolUtil::BuildVolumeList(volumes, kFixedDrive);
      for (const TQ::YVolume& volume : volumes) {
        // Works on a copy so that the options document keeps its empty path. The other attributes,
        // such as fileSpec, carry over to each volume's descriptor.
        TiXmlElement copy(*element);
        copy.SetAttribute("path", volume.GetPrimaryMountPath().c_str());
        excludes.push_back(std::make_shared<TQ::YFileDescriptor>(&copy));
      }
    } catch (const TQ::YError& error) {
      // fileSpec may be null here, as the attribute is optional, and is then printed as empty
      // text.
      Trace(CRITICAL, "Exception when handling exclusion with path: " + path +
                          " and filespec: " + (fileSpec ? fileSpec : "") +
                          ".  This exclusion will not be applied. " + error.GetSummary());
    }
  }
  return excludes;
}

void YObjectContextBase::LogDump(int level) {
  // Accepts levels 0 to 499 and stops early when tracing is off, which saves printing both
  // documents for nothing.
  if (level < 0 || level >= 500 || !TQ::ClassTraceOn(level)) return;
  // Writes straight through Msg, so these lines lack the class name that Trace puts in front.
  const auto line = [level](const TQ::YString& text) { Msg(level, "%s", text.c_str()); };
  line("Object context dump for " + (m_object ? m_object->GetLogDisplayName() : TQ::YString()));
  line("objectPathHash: " + m_objectPathHash);
  line("Volume list:");
  for (const TQ::YVolume& volume : m_volumes) line(TQ::YString(volume));
  line("Object XML Document:");
  const TQ::YString objectXml = Printed(m_objectXml);
  // A document of 16383 characters is still written; one of 16384 leaves just its heading in the
  // log.
  if (objectXml.size() < kDumpLimit) line(objectXml);
  line("Options XML Document:");
  const TQ::YString optionsXml = Printed(m_optionsXml);
  if (optionsXml.size() < kDumpLimit) line(optionsXml);
  line("temp path count: " + Decimal(m_tempPaths.size()));
  line("Files to backup count: " + Decimal(m_filesToBackup.size()));
  line("Files to exclude count: " + Decimal(m_filesToExclude.size()));
  line("Failed file count: " + Decimal(m_failedFiles.size()));
}

void YObjectContextBase::PerformanceDump(int level) {
  // Tests the range only; whether the level is on is decided in Trace, line by line.
  if (level < 0 || level >= 500) return;
  const auto lockLine = [](const char* text, const char* name, const TQ::YMutex& lock) {
    return text + TQ::YString(name) + ": " + lock.GetWaitTimer().GetText();
  };
  Trace(level, "Aggregate performance dump for " +
                   (m_object ? m_object->GetLogDisplayName() : TQ::YString()));
  Trace(level, "  m_dataSize: N = " + Decimal(m_dataSize.Count()) +
                   " Mean I/O size = " + TQ::YUtil::NumberToString(m_dataSize.Mean()) +
                   " std dev = " + TQ::YUtil::NumberToString(m_dataSize.StandardDeviation()) +
                   " bytes.");
  Trace(level, "  m_read: " + m_read.GetText());
  Trace(level, "  m_write: " + m_write.GetText());
  Trace(level, "  m_open: " + m_open.GetText());
  Trace(level, "  m_close: " + m_close.GetText());
  Trace(level, lockLine("  object context m_lock: ", kLockName, m_lock));
  // The managers are missing in other job modes and after Deinitialize, so their lock lines are
  // optional. The header manager is a member and its line is written without a test.
  if (!m_fileManager.IsEmpty())
    Trace(level,
          lockLine("  file manager dispatch queue m_lock: ", YFileManager::kDispatchQueueLockName,
                   m_fileManager->GetDispatchQueueLock()));
  if (!m_piecesManager.IsEmpty())
    Trace(level,
          lockLine("  pieces manager pieces store queue m_lock: ",
                   YPiecesManager::kStoreQueueLockName, m_piecesManager->GetStoreQueueLock()));
  Trace(level, lockLine("  header manager m_lock: ", YHeaderManager::kLockName,
                        m_headerManager.GetLock()));
}

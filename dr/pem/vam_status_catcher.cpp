/*
 * Turns the agent's numbered restore events into progress that a page can ask for and into Qt
 * events for a target object. EventHandler stores the current object, file and throughput and
 * posts when a restore job begins or the disaster recovery object is reached. It also lists the
 * other objects begun, from which the end of a task decides whether the restore is done. The
 * getters read the same fields under the same mutex.
 */
#include "dr/pem/vam_status_catcher.h"

#include <QCoreApplication>
#include <algorithm>

#include "dr/pem/restore_events.h"
#include "sup++/util/path_util.h"
#include "sup/core/sup_types.h"
#include "sup/text/utf8_string.h"

namespace {

const char kDrObjectName[] = "Disaster Recovery";
constexpr uint32_t kThroughputInterval = 10;

// The text of a string argument; empty for any other kind.
TQ::YString TextArgument(const _tagVariant& argument) {
  if (argument.type != VARIANT_UTF8 || !argument.value.ptr) return TQ::YString();
  return TQ::YString(static_cast<const char*>(argument.value.ptr));
}

// A kind that is not handled gives 0, which is not the restore opcode and adds nothing to the data
// total.
uint32_t NumberArgument(const _tagVariant& argument) {
  switch (argument.type) {
    case VARIANT_U32:
    case VARIANT_ULONG:
      return argument.value.u32;
    default:
      return 0;
  }
}

}  // namespace

YVamStatusCatcher::YVamStatusCatcher()
    : m_fileThroughput(kThroughputInterval, TQ::YString("Vam file throughput")),
      m_dataThroughput(kThroughputInterval, TQ::YString("Vam data throughput")) {
  // Subscribed only once the fields exist: events may come at once.
  Allocate([this](uint32_t id, const _tagVariant* arguments) { EventHandler(id, arguments); },
           EVENT_GROUP_7);
}

YVamStatusCatcher::~YVamStatusCatcher() {
  // Running handlers end before the fields they use go.
  Release();
}

void YVamStatusCatcher::EventHandler(uint32_t id, const _tagVariant* arguments) {
  if (!arguments) return;
  switch (id) {
    case TASK_PHASE_EVENT:
      if (NumberArgument(arguments[1]) == RESTORE_JOB_OPCODE) Post(new YDrConnEstablishedEvent);
      break;
    case TASK_ENDED_EVENT: {
      TQ::YMutex::YLock lock = m_mutex.Lock();
      // Decided afresh at each task's end. A task that restored only the disaster recovery object
      // and its containers leaves the list empty, and so the restore not done.
      m_restoreDone = !m_otherObjects.empty();
      break;
    }
    case RESTORE_OBJECT_EVENT: {
      const TQ::YString path = TextArgument(arguments[0]);
      // Only the last component counts: "A\System State\Disaster Recovery" gives "Disaster
      // Recovery".
      const bool drObject =
          Utf8cmp(TQ::YUtil::GetFileFromPath(path, TQ::YString("\\")).c_str(), kDrObjectName) == 0;
      {
        TQ::YMutex::YLock lock = m_mutex.Lock();
        m_currentObject = path;
        if (drObject)
          ForgetContainersOf(path);
        else
          m_otherObjects.push_back(path);
      }
      // Posted after the inner block has released the mutex, because Post locks it itself.
      if (drObject) Post(new YDrObjectRestoreBeginEvent);
      break;
    }
    case RESTORE_FILE_EVENT: {
      TQ::YMutex::YLock lock = m_mutex.Lock();
      m_currentFile = TextArgument(arguments[0]);
      // One event stands for one file, while the data event below brings its own amount.
      m_fileThroughput.ReportData(1);
      break;
    }
    case RESTORE_DATA_EVENT: {
      TQ::YMutex::YLock lock = m_mutex.Lock();
      m_dataThroughput.ReportData(NumberArgument(arguments[0]));
      break;
    }
    default:
      break;
  }
}

void YVamStatusCatcher::ForgetContainersOf(const TQ::YString& path) {
  // A server restores the disaster recovery object with its container
  // ("...\System State"): that restores nothing of the system yet.
  const std::string& object = path;
  auto contains = [&](const TQ::YString& other) {
    const std::string& container = other;
    // The size test comes first and keeps the index within the path. For the object "A\System
    // State\Disaster Recovery", "A\System State" matches since a backslash follows it; "A\Sys"
    // does not, as a "t" follows.
    return object.size() > container.size() && object[container.size()] == '\\' &&
           object.compare(0, container.size(), container) == 0;
  };
  m_otherObjects.erase(std::remove_if(m_otherObjects.begin(), m_otherObjects.end(), contains),
                       m_otherObjects.end());
}

// Takes ownership of the event: Qt deletes a posted one, and without a target it is deleted here.
// The mutex is held across the post, so once SetTarget(nullptr) has returned nothing more is
// posted to the old target. Posting only queues, so no handler of the target runs under the lock.
void YVamStatusCatcher::Post(QEvent* event) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (m_target)
    QCoreApplication::postEvent(m_target, event);
  else
    delete event;
}

TQ::YString YVamStatusCatcher::GetCurrentObject() const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  return m_currentObject;
}

TQ::YString YVamStatusCatcher::GetCurrentFile() const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // The full path is kept and shortened only for the reader.
  return TQ::YUtil::DotDotDot(CURRENT_FILE_WIDTH, m_currentFile);
}

TQ::YString YVamStatusCatcher::GetThroughputText() const {
  // One lock covers all four figures, so they belong to the same moment.
  TQ::YMutex::YLock lock = m_mutex.Lock();
  return TQ::YString("Throughput: " + m_fileThroughput.GetThroughputCountDisplayString(false) +
                     " (" + m_dataThroughput.GetThroughputSizeDisplayString(false) + ")" +
                     "\nTotal: " + m_fileThroughput.GetDataProcessedCountDisplayString() +
                     " files (" + m_dataThroughput.GetDataProcessedSizeDisplayString() + ")");
}

bool YVamStatusCatcher::IsRestoreDone() const {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  return m_restoreDone;
}

void YVamStatusCatcher::SetTarget(QObject* target) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  m_target = target;
}

// The support instance's WMI monitors (commands 30, 31): allocated for a
// ticket holder, owned by its connection and deleted when that goes.
#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_resource.h"
#include "sup++/service/sup_instance.h"
#include "sup++/win/y_wmi_monitor.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/service/ticket_login.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

// Creates WMI monitors for connections whose ticket logs in and returns their samples as XML.
// AllocateWmiMonitor registers a monitor as a resource owned by the requesting connection and
// replies with its handle, which UpdateWmiMonitor accepts from that connection alone. The first
// allocation also subscribes to the event that a connection is gone, and OnWmiConnectionGone then
// deletes that connection's monitors. Both commands run under m_mutex.
const char kSource[] = "sup++\\YSupInstance";
constexpr uint32_t kWmiMonitorType = 0xF001C;
constexpr uint32_t kConnectionGone = 0x3000F;
constexpr uint32_t kAllocateReply = 56;

}  // namespace

void YSupInstance::AllocateWmiMonitor(YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_ALLOCATE>& buffer) {
  const char kFunction[] = "TQ::YSupInstance::AllocateWmiMonitor";
  YMutex::YLock guard = m_mutex.Lock();
  const uint32_t length = buffer.GetCommandLength();
  const uint32_t textAt = offsetof(_tagSVC_SYS_WMI_MONITOR_ALLOCATE, xml);
  _tagDTBTKT ticket = {};
  // The fixed fields must have arrived whole before the ticket is read from them.
  if (length < textAt) YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kFunction);
  std::memcpy(&ticket, buffer->ticket, sizeof(ticket));
  const uint32_t status = PrvTicketLogin(&ticket);
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, kFunction);
  // The search stops at the received length: if 5 bytes follow the fixed fields, the zero must be
  // one of those 5. Without this check, building the YString could read past the request.
  if (length == textAt || !std::memchr(buffer->xml, 0, length - textAt))
    YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kFunction);
  const YString query(buffer->xml);
  const uint32_t interval = buffer->interval;

  // The local keeps hold of the monitor until ReleaseOwnership at the end, so a throw from setting
  // the owner, resizing or subscribing comes before the handle is handed out.
  YResource<YWmiMonitor> monitor(kWmiMonitorType, new YWmiMonitor(query, interval),
                                 "System monitor class");
  monitor.SetResourceOwner(HANDLE_TYPE_CONNECTION, buffer.GetConnection().GetHandle());
  buffer.Resize(kAllocateReply);
  // Made once, under the lock, and kept for later monitors, because the callback serves any
  // connection.
  if (!m_wmiSubscription)
    m_wmiSubscription.reset(new YEvent(
        [this](const _tagVariant* data) { OnWmiConnectionGone(data); }, kConnectionGone));
  buffer->handle = monitor.ReleaseOwnership();
}

// The first variant carries the handle of the connection that went; without data there is nothing
// to look up.
void YSupInstance::OnWmiConnectionGone(const _tagVariant* data) {
  if (data == nullptr) return;
  YResourceBase::DeleteOwnedResources(kWmiMonitorType, HANDLE_TYPE_CONNECTION,
                                      VariantQword(data[0]));
}

void YSupInstance::UpdateWmiMonitor(YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_UPDATE>& buffer) {
  const char kFunction[] = "TQ::YSupInstance::UpdateWmiMonitor";
  YMutex::YLock guard = m_mutex.Lock();
  if (buffer.GetCommandLength() < sizeof(_tagSVC_SYS_WMI_MONITOR_UPDATE))
    YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kFunction);
  const uint64_t handle = buffer->handle;
  // The handle comes from the peer, so its type and owner are checked before it is turned into a
  // pointer.
  const uint32_t status = SvcCheckOwner(kWmiMonitorType, handle, HANDLE_TYPE_CONNECTION,
                                        buffer.GetConnection().GetHandle());
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, kFunction);
  YString sample;
  {
    // The inner scope lets go of the monitor as soon as the sample is copied, before the reply is
    // built.
    YResourcePtr<YWmiMonitor> monitor(kWmiMonitorType, handle);
    sample = monitor->GetXmlData();
  }
  // Counts the terminating zero: a sample of 10 characters takes 11 bytes after the fixed fields.
  const uint32_t size = static_cast<uint32_t>(std::strlen(sample.c_str())) + 1;
  buffer.Resize(offsetof(_tagSVC_SYS_WMI_MONITOR_UPDATE, xml) + size);
  std::memcpy(buffer->xml, sample.c_str(), size);
}

}  // namespace TQ

/*
 * Sets up a monitor on a peer in the constructor and keeps the handle from the reply, which
 * GetXmlData sends back to fetch a sample. Both read the reply through the same command buffer
 * that held the request.
 */
#include "sup++/service/y_remote_wmi_monitor.h"

#include <cstring>

#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_scope_command.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"

namespace TQ {

YRemoteWmiMonitor::YRemoteWmiMonitor(const YConnection& connection, const _tagDTBTKT& ticket,
                                     const YString& xmlText, unsigned long interval)
    : YBase("YRemoteWmiMonitor", true), m_connection(connection), m_ticket(ticket), m_handle(0) {
  YScopeCommand scope(m_connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_WMI_ALLOCATE);
  YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_ALLOCATE> buffer(m_connection);
  const size_t size = std::strlen(xmlText.c_str()) + 1;
  // The length covers the fixed part plus the text with its terminator: "<a/>" adds 5 bytes.
  buffer.Resize(static_cast<uint32_t>(offsetof(_tagSVC_SYS_WMI_MONITOR_ALLOCATE, xml) + size));
  std::memcpy(buffer->ticket, &m_ticket, sizeof(m_ticket));
  buffer->interval = static_cast<uint32_t>(interval);
  std::memcpy(buffer->xml, xmlText.c_str(), size);
  m_connection.SubmitRequest(0, 0);
  m_handle = buffer->handle;
}

// The copy shares the peer's monitor by its handle; no second one is allocated.
YRemoteWmiMonitor::YRemoteWmiMonitor(const YRemoteWmiMonitor& other)
    : YBase("YRemoteWmiMonitor", true),
      m_connection(other.m_connection),
      m_ticket(other.m_ticket),
      m_handle(other.m_handle) {}

YRemoteWmiMonitor& YRemoteWmiMonitor::operator=(const YRemoteWmiMonitor& other) {
  m_connection = other.m_connection;
  m_ticket = other.m_ticket;
  m_handle = other.m_handle;
  return *this;
}

YRemoteWmiMonitor::~YRemoteWmiMonitor() {}

YString YRemoteWmiMonitor::GetXmlData() {
  YScopeCommand scope(m_connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_WMI_UPDATE);
  YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_UPDATE> buffer(m_connection);
  buffer.Resize(sizeof(_tagSVC_SYS_WMI_MONITOR_UPDATE));
  buffer->handle = m_handle;
  m_connection.SubmitRequest(0, 0);
  const uint32_t length = buffer.GetCommandLength();
  const uint32_t at = offsetof(_tagSVC_SYS_WMI_MONITOR_UPDATE, xml);
  // A reply that ends before the xml field gives an empty string, and the subtraction below cannot
  // wrap.
  if (length <= at) return YString("");
  // strnlen stops at the reply's end if no terminator comes: with 10 bytes of text and a zero at
  // index 4, 4 characters are taken, without a zero all 10.
  return YString(std::string(buffer->xml, strnlen(buffer->xml, length - at)).c_str());
}

}  // namespace TQ

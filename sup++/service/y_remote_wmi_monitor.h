// A WMI performance monitor allocated on a peer (command 30) for the
// caller's catalog ticket and sampled as XML (command 31). The peer deletes
// it when this connection goes; GetXmlData then fails. Failures are the
// TQ::YError values of the connection and the command buffer.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YRemoteWmiMonitor : public YBase {
 public:
  YRemoteWmiMonitor(const YConnection& connection, const _tagDTBTKT& ticket, const YString& xmlText,
                    unsigned long interval);
  YRemoteWmiMonitor(const YRemoteWmiMonitor& other);
  YRemoteWmiMonitor& operator=(const YRemoteWmiMonitor& other);
  ~YRemoteWmiMonitor() override;

  YString GetXmlData();
  uint64_t GetHandle() const { return m_handle; }

 private:
  YConnection m_connection;
  _tagDTBTKT m_ticket;
  uint64_t m_handle;
};

}  // namespace TQ

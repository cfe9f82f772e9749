// The sessions a peer has open (command 24), read once at construction;
// after a failure there are none. Copies share the records. An index not
// below the count throws TQ::YError (CRITICAL, 36) without a trace line.
#pragma once

#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"
#include "sup/service/support_commands.h"

namespace TQ {

class YSessionInfo : public YBase {
 public:
  explicit YSessionInfo(const YConnection& connection);
  YSessionInfo(const YSessionInfo& other);
  YSessionInfo& operator=(const YSessionInfo& other);
  ~YSessionInfo() override;

  uint32_t GetSessionCount() const { return m_count; }
  // The peer node id of the record, as GUID text.
  YString GetSessionGuid(unsigned long index) const;
  YString GetSessionHostName(unsigned long index) const;
  // The connected address as text.
  YString GetSessionIps(unsigned long index) const;

 private:
  const _tagSVC_SYS_SESSION_INFO& Record(unsigned long index) const;

  YConnection m_connection;
  uint32_t m_count;
  std::shared_ptr<_tagSVC_SYS_SESSION_INFO> m_records;
};

}  // namespace TQ

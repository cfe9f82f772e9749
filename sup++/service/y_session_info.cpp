/*
 * Asks a peer for its sessions once, in the constructor, and answers later queries from the block
 * that call returned. The text getters reach a record through Record, which trusts m_count, so the
 * count and the block must change together.
 */
#include "sup++/service/y_session_info.h"

#include <cstring>
#include <string>

#include "sup++/core/y_guid.h"
#include "sup++/core/y_raise.h"
#include "sup++/net/y_address.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/session_calls.h"
#include "sup/trace/trace.h"

namespace TQ {

YSessionInfo::YSessionInfo(const YConnection& connection)
    : YBase("YSessionInfo", true), m_connection(connection), m_count(0) {
  _tagSVC_SYS_SESSION_INFO* records = nullptr;
  // Success without a block counts as failure. The count goes back to 0 because the call receives
  // its address and may have written it.
  if (SvcGetRemoteSessionInfo(m_connection, &m_count, &records) != SVC_OK || !records) {
    m_count = 0;
    if (records) SvcReleaseMemory(records);
    return;
  }
  m_records.reset(records, [](_tagSVC_SYS_SESSION_INFO* block) { SvcReleaseMemory(block); });
}

YSessionInfo::YSessionInfo(const YSessionInfo& other)
    : YBase("YSessionInfo", true),
      m_connection(other.m_connection),
      m_count(other.m_count),
      m_records(other.m_records) {}

YSessionInfo& YSessionInfo::operator=(const YSessionInfo& other) {
  m_connection = other.m_connection;
  m_count = other.m_count;
  m_records = other.m_records;
  return *this;
}

YSessionInfo::~YSessionInfo() {}

const _tagSVC_SYS_SESSION_INFO& YSessionInfo::Record(unsigned long index) const {
  // After a failed fetch the count is 0, so this throws before the null block is indexed; with 3
  // records, 0 to 2 pass.
  if (index >= m_count)
    YThrowSilent(CRITICAL, SVC_BAD_ARGUMENT, 0, 0, "", "TQ::YSessionInfo::Record");
  return m_records.get()[index];
}

YString YSessionInfo::GetSessionGuid(unsigned long index) const {
  return YGuid(Record(index).peerNodeId).GetString();
}

YString YSessionInfo::GetSessionHostName(unsigned long index) const {
  // strnlen stops at the field's size, so a name filling it without a terminator is not read past
  // its end.
  const _tagSVC_SYS_SESSION_INFO& record = Record(index);
  return YString(
      std::string(record.peerHostName, strnlen(record.peerHostName, sizeof(record.peerHostName)))
          .c_str());
}

YString YSessionInfo::GetSessionIps(unsigned long index) const {
  return YAddress(Record(index).address).GetString();
}

}  // namespace TQ

/*
 * Forwards reading, writing and seeking to its manager and holds only id and name itself, so an
 * older stream object acts on whatever stream the manager has reached.
 */
#include "sup++/win/y_stream_info.h"

#include "sup++/win/y_stream_manager.h"
#include "sup/text/utf8_string.h"

namespace TQ {

YStreamInfo::YStreamInfo(YStreamManager& manager, uint32_t id, const YString& name)
    : YBase("YStreamInfo", true), m_manager(manager), m_id(id), m_name(name) {}

YStreamInfo::~YStreamInfo() {}

// typeid of a reference to a polymorphic object gives its actual class, not YStreamManager.
const std::type_info& YStreamInfo::GetType() const { return typeid(m_manager); }

uint64_t YStreamInfo::Read(unsigned char* buffer, uint32_t length) const {
  return m_manager.Read(buffer, length);
}

void YStreamInfo::Write(const unsigned char* data, uint32_t length) {
  m_manager.Write(data, length);
}

void YStreamInfo::Seek(const uint64_t& offset) { m_manager.Seek(offset); }

bool YStreamInfo::Is(uint32_t id, const YString& name) const {
  return id == m_id && Utf8cmp(name.c_str(), m_name.c_str()) == 0;
}

}  // namespace TQ

// TQ::YStreamInfo: one stream of a file's backup stream, with its id and
// name. Its reads, writes and seeks are its manager's, which must outlive
// it; only the stream the manager made last can be used meaningfully.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_data_reader.h"

namespace TQ {

class YStreamManager;

class YStreamInfo : public YBase, public IDataReader {
 public:
  YStreamInfo(YStreamManager& manager, uint32_t id, const YString& name);
  ~YStreamInfo() override;

  uint32_t GetId() const override { return m_id; }
  // The manager's class: tells a Win32 stream from an encrypted one.
  const std::type_info& GetType() const override;
  uint64_t Read(unsigned char* buffer, uint32_t length) const override;
  void Write(const unsigned char* data, uint32_t length);
  void Seek(const uint64_t& offset);
  // Same id and the same name byte for byte.
  bool Is(uint32_t id, const YString& name) const;
  YString GetName() const { return m_name; }

 private:
  YStreamManager& m_manager;
  uint32_t m_id;
  YString m_name;
};

}  // namespace TQ

// What a peer's support service tells about the peer: whether it runs in
// disaster-recovery mode (command 35), also as an XML attribute document.
// Failures throw TQ::YError at CRITICAL with the command's status; a peer
// that does not serve command 35 (status 3) is not in that mode.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YNodeInfo : public YBase {
 public:
  explicit YNodeInfo(const YConnection& connection);
  YNodeInfo(const YNodeInfo& other);
  YNodeInfo& operator=(const YNodeInfo& other);
  ~YNodeInfo() override;

  bool IsInDrMode();
  // <?xml version="1.0" encoding="utf-8" ?> and an "IsInDrMode" element
  // of "true" or "false".
  YString GetAllAttributesXML();

 private:
  YConnection m_connection;
};

}  // namespace TQ

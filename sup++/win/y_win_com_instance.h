// Owner of one COM interface pointer made by CoCreateInstance.
#pragma once

#include <string>

#include "platform/com.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace TQ {

// The interface's name as errors give it ("INetFwMgr"); each interface used
// with YWinComInstance specialises it.
template <typename T>
struct YComInterfaceName;

template <typename T>
class YWinComInstance : public YBase {
 public:
  // COM must be initialised on the calling thread. Throws (SUP_EXC, the
  // HRESULT, COM) when the object cannot be made.
  YWinComInstance(const GUID& clsid, const GUID& iid) : YBase("YWinComInstance", true) {
    void* object = nullptr;
    platform::HRESULT result =
        platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, iid, &object);
    if (result < 0) {
      static const std::string function = std::string("TQ::YWinComInstance<struct ") +
                                          YComInterfaceName<T>::Name() + ">::YWinComInstance";
      YRaise(SUP_EXC, uint32_t(result), YERROR_KIND_COM, __LINE__, "sup++\\win\\ywincominstance",
             function.c_str());
    }
    m_pointer = static_cast<T*>(object);
  }
  ~YWinComInstance() override {
    if (m_pointer) m_pointer->Release();
  }
  YWinComInstance(const YWinComInstance&) = delete;
  YWinComInstance& operator=(const YWinComInstance&) = delete;

  T* operator->() const { return m_pointer; }
  operator T*() const { return m_pointer; }

 private:
  T* m_pointer = nullptr;
};

}  // namespace TQ

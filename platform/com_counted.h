// Reference counting of the stand-ins' COM objects: an object starts with
// one reference, goes when the last is released, and answers
// QueryInterface for IUnknown and the interfaces Serves names.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/com.h"

namespace platform {

template <typename Interface>
class ComCounted : public Interface {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return kComInvalidArgument;
    *object = nullptr;
    if (std::memcmp(&iid, &kIUnknown, sizeof iid) != 0 && !Serves(iid)) return kComNoInterface;
    AddRef();
    *object = static_cast<Interface*>(this);
    return kComOk;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool Serves(const GUID& iid) const {
    (void)iid;
    return false;
  }
  static bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  static constexpr GUID kIUnknown = {
      0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

 private:
  std::atomic<uint32_t> references_{1};
};

}  // namespace platform

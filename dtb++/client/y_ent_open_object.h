// One catalog object held open for update: locked for the view's
// connection, then opened on the catalog service, which gives it a view of
// its own (the object view); closed with or without saving its changes,
// then unlocked.
//
// Copies share the open object: a Close through any of them closes it for
// all, so the object is closed and unlocked once. The destructor closes
// without saving. Failures throw TQ::YError: Open at level 24 with the
// lock's or the open's status (a failed open unlocks again); a failed save
// at level 400, leaving the object open and locked; the object view reads
// while closed at level 24 with 36. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "dtb++/client/y_ent_view.h"
#include "sup++/core/y_guid.h"

namespace DTB {

class YEntOpenObject : public TQ::YBase {
 public:
  YEntOpenObject();
  YEntOpenObject(const YEntView& view, const TQ::YGuid& id);
  YEntOpenObject(const YEntOpenObject& other);
  // Shares the other's open object; one this held stays as it is.
  YEntOpenObject& operator=(const YEntOpenObject& other);
  ~YEntOpenObject() override;

  // Closes an object still open (without saving) first.
  void Open(const YEntView& view, const TQ::YGuid& id);
  // Nothing when not open. Close and unlock failures are ignored.
  void Close(bool save);
  YEntView GetObjectView() const;
  uint64_t GetObjectServerView() const;

 private:
  struct Opened {
    YEntView view;
    TQ::YGuid objectId;  // null: not open
    YEntView objectView;
  };

  const Opened& OpenOrThrow(const char* function) const;

  std::shared_ptr<Opened> m_opened;
};

}  // namespace DTB

/*
 * Takes an object through lock, open, optional save, close and unlock, in that order. The state
 * sits in one shared block whose object id doubles as the open flag: Open fills it only after both
 * service calls succeed, Close clears it, and OpenOrThrow tests it for the view getters.
 */
#include "dtb++/client/y_ent_open_object.h"

#include "dtb++/client/y_ent_check.h"
#include "dtb/client/lock_calls.h"
#include "dtb/client/object_control.h"
#include "sup++/core/y_error.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntOpenObject";

}  // namespace

YEntOpenObject::YEntOpenObject()
    : YBase("YEntOpenObject", true), m_opened(std::make_shared<Opened>()) {}

YEntOpenObject::YEntOpenObject(const YEntView& view, const TQ::YGuid& id) : YEntOpenObject() {
  Open(view, id);
}

YEntOpenObject::YEntOpenObject(const YEntOpenObject& other)
    : YBase(other), m_opened(other.m_opened) {}

YEntOpenObject& YEntOpenObject::operator=(const YEntOpenObject& other) {
  m_opened = other.m_opened;
  return *this;
}

// A close without save throws nothing.
YEntOpenObject::~YEntOpenObject() { Close(false); }

void YEntOpenObject::Open(const YEntView& view, const TQ::YGuid& id) {
  const char* function = "DTB::YEntOpenObject::Open";
  // Works on the block all copies share, so opening through one copy changes the object the others
  // see.
  Close(false);
  YEntCheck(EntLockObject(view, &id), SUP_EXC, __LINE__, kSource, function);
  uint64_t objectView = 0;
  try {
    YEntCheck(EntOpenObject(view, &id, &objectView), SUP_EXC, __LINE__, kSource, function);
  } catch (const TQ::YError&) {
    // The unlock's own status is dropped, so the caller gets the open's error.
    EntUnlockObject(view, &id);
    throw;
  }
  Opened& opened = *m_opened;
  opened.view = view;
  opened.objectId = id;
  opened.objectView = YEntView(objectView);
}

void YEntOpenObject::Close(bool save) {
  Opened& opened = *m_opened;
  if (opened.objectId.IsNull()) return;
  // Saving comes first: if it throws, the id is still set, and the caller can save again or close
  // without saving.
  if (save)
    YEntCheck(EntSaveObject(opened.objectView), CRITICAL, __LINE__, kSource,
              "DTB::YEntOpenObject::Close");
  EntCloseObject(opened.view, opened.objectView);
  EntUnlockObject(opened.view, &opened.objectId);
  // Cleared only now, since the unlock reads it; a later Close then returns at once.
  opened.objectId.Nullify();
  // The close released the object view's handle.
  opened.objectView = YEntView();
}

const YEntOpenObject::Opened& YEntOpenObject::OpenOrThrow(const char* function) const {
  if (m_opened->objectId.IsNull()) TQ::YRaise(SUP_EXC, 36, 0, __LINE__, kSource, function);
  return *m_opened;
}

YEntView YEntOpenObject::GetObjectView() const {
  return OpenOrThrow("DTB::YEntOpenObject::GetObjectView").objectView;
}

uint64_t YEntOpenObject::GetObjectServerView() const {
  return OpenOrThrow("DTB::YEntOpenObject::GetObjectServerView").objectView.GetServerSideView();
}

}  // namespace DTB

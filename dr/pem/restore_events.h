// The Qt events the restore catcher and the network status page post to a
// page, numbered from QEvent::User (1001-1003).
#pragma once

#include <QEvent>

enum : int {
  DR_CONN_ESTABLISHED_EVENT = QEvent::User + 1,
  DR_OBJECT_RESTORE_BEGIN_EVENT = QEvent::User + 2,
  DR_OBJECT_RESTORE_COMPLETE_EVENT = QEvent::User + 3,
};

// The backup server began a restore job in this process.
class YDrConnEstablishedEvent : public QEvent {
 public:
  YDrConnEstablishedEvent() : QEvent(static_cast<Type>(DR_CONN_ESTABLISHED_EVENT)) {}
};

// The agent began to restore the disaster recovery object.
class YDrObjectRestoreBeginEvent : public QEvent {
 public:
  YDrObjectRestoreBeginEvent() : QEvent(static_cast<Type>(DR_OBJECT_RESTORE_BEGIN_EVENT)) {}
};

// The server-info document is on the boot volume.
class YDrObjectRestoreCompleteEvent : public QEvent {
 public:
  YDrObjectRestoreCompleteEvent() : QEvent(static_cast<Type>(DR_OBJECT_RESTORE_COMPLETE_EVENT)) {}
};

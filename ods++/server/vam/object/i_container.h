// The children of a backup object: lookups, counts, visits, the refresh of
// the subtree and the default scan that lists the children in the order
// they were added. Every container shares the volume agent manager's one
// recursive tree lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

class YObject;
class YObjectInfo;
struct _tagODSSCAN;

class IContainer {
 public:
  using Visit = std::function<void(std::shared_ptr<YObject>)>;

  // No children; the tree lock is the manager's.
  IContainer();
  IContainer(const IContainer& other);
  IContainer& operator=(const IContainer&) = delete;
  virtual ~IContainer();

  // Builds the children from the catalogue under the tree lock.
  virtual void InstantiateObjects() = 0;
  // Refreshes every child's subtree, depth first; takes no lock.
  virtual void RefreshObjects();
  // The child that is target itself; TQ::YError 64 when none is.
  virtual std::shared_ptr<YObject> FindObject(const YObject* target);
  // The first child of exactly this display name; TQ::YError 64 when none
  // has it. Takes the tree lock, so a refresh cannot detach the children
  // under the walk.
  virtual std::shared_ptr<YObject> FindObject(const TQ::YString& name);
  // The scan: each call leaves the next child in scanEntry; TQ::YError 2
  // ends it. The cursor lives in the scan record's driver area.
  virtual void ScanRead(uint32_t classId, _tagODSSCAN* scan);
  virtual void ScanOpen(uint32_t classId, _tagODSSCAN* scan);
  virtual void ScanClose(uint32_t classId, _tagODSSCAN* scan);
  virtual uint32_t GetObjectCount();
  // Pre-order, depth first when recursive; under the tree lock.
  virtual void ForEachObject(Visit visit, bool recursive);
  virtual void GetNextObject(uint32_t classId, _tagODSSCAN* scan);
  virtual void InstantiateObject(const std::shared_ptr<YObjectInfo>& record) = 0;
  // Appends the child and builds its subtree; the caller holds the lock.
  virtual void AddObject(std::shared_ptr<YObject> child);

 protected:
  std::vector<std::shared_ptr<YObject>> m_children;
  TQ::YMutex* m_treeLock;
};

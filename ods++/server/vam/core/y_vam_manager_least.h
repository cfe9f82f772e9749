// The volume agent manager as far as the object model needs it: the tree
// lock, the class factory, the root container and the instance's logical
// name. One instance, reached through VamManager.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

class YClassFactoryBase;
class YRootContainer;
namespace DTB {
class YEntPath;
}

class YVamManager {
 public:
  YVamManager();
  ~YVamManager();

  TQ::YMutex& GetTreeLock() { return m_treeLock; }
  const std::shared_ptr<YClassFactoryBase>& GetClassFactory() const { return m_factory; }
  void SetClassFactory(std::shared_ptr<YClassFactoryBase> factory) { m_factory = factory; }
  const std::shared_ptr<YRootContainer>& GetRootContainer() const { return m_root; }
  void SetRootContainer(std::shared_ptr<YRootContainer> root) { m_root = root; }
  const TQ::YString& LogicalName() const { return m_logicalName; }
  void SetLogicalName(const TQ::YString& name) { m_logicalName = name; }

  // Whether the view selects the path; nothing is selected yet.
  uint32_t IsPathSelected(uint64_t view, const DTB::YEntPath& path) { return 0; }

 private:
  TQ::YMutex m_treeLock;
  std::shared_ptr<YClassFactoryBase> m_factory;
  std::shared_ptr<YRootContainer> m_root;
  TQ::YString m_logicalName;
};

// The single instance; null while the module has none.
extern YVamManager* VamManager;

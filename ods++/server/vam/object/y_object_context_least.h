// One object in one job, as far as the object model needs it: the object
// document, the inclusion and exclusion descriptors, the folders whose
// listing failed and the object's catalog path.
#pragma once

#include <tinyxml.h>

#include <list>
#include <memory>

#include "dtb++/client/y_ent_path.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"

class YJobContextBase;
class YObject;

class YObjectContext {
 public:
  YObjectContext(const std::shared_ptr<YObject>& object, YJobContextBase* job)
      : m_object(object), m_job(job) {}
  virtual ~YObjectContext() {}

  // Ends the object's part of the job; nothing to end yet.
  virtual void Deinitialize() {}

  std::shared_ptr<YObject> m_object;
  YJobContextBase* m_job;
  TiXmlDocument m_objectXml;
  std::list<std::shared_ptr<TQ::YFileDescriptor>> m_excludes;
  std::list<std::shared_ptr<TQ::YFileDescriptor>> m_includes;
  std::list<TQ::YString> m_failedFiles;
  DTB::YEntPath m_objectPath;
};

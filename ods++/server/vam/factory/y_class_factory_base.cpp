#include "ods++/server/vam/factory/y_class_factory_base.h"

YClassFactoryBase::YClassFactoryBase()
    : TQ::YBase("YClassFactory", true), m_root(std::make_shared<YObjectInfo>()) {}

YClassFactoryBase::~YClassFactoryBase() {}

void YClassFactoryBase::BuildCatalogue() {
  m_root = std::make_shared<YObjectInfo>();
  m_root->m_className = "YRootContainer";
}

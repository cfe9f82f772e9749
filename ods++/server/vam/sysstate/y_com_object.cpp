/*
 * Adds no behaviour to YVssObject; the constructor only passes its arguments on.
 */
#include "ods++/server/vam/sysstate/y_com_object.h"

YComObject::YComObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YComObject::~YComObject() {}

#pragma once
// CAttributeContainerConcreate: a free-standing attribute container that belongs to no other
// object (a CD-Text block, a set of settings handed around). Made with MakeObject, ended by
// its last Release.
#include "runtime/AttributeForwarder.h"

class CAttributeContainerConcreate : public CAttributeForwarder<CAttributeContainerConcreate, IAttributeContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CAttributeContainerConcreate";
};

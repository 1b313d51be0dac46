#pragma once
// CAttributeContainerConcreate: a free-standing attribute container that belongs to no other
// object (a CD-Text block, a set of settings handed around). Created with new (or
// CreateAttributeContainer), AddRef'd by its creator, ended by its last Release.
#include "runtime/AttributeForwarder.h"

class CAttributeContainerConcreate : public CAttributeForwarder<CAttributeContainerConcreate, IAttributeContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CAttributeContainerConcreate";
};

// A new container AddRef'd into out. 4 null out, 2 when it cannot be made.
inline HRESULT CreateAttributeContainer(IAttributeContainer** out) {
  return CreateAttributeObject<CAttributeContainerConcreate>(out);
}

#pragma once
// CLayoutObject<Derived, IMain, Others...>: the base levels of a layout, folded into one: the
// object's one reference count and interface map (the main interface, the engine's callback
// interfaces and the class's further interfaces), and Alloc and Free on the process-wide
// shared allocator. The project template (ProjectImpl.h) stands on it; its attribute methods
// go to the engine project, so this level keeps no attribute store of its own.
//
// A levels class names its main interface as MainInterface for the template.
#include "runtime/ConnectionPoints.h"
#include "runtime/Object.h"
#include "runtime/QueryCallback.h"
#include "runtime/SharedAllocator.h"

template <class Derived, class IMain, class... Others>
class CLayoutObject
    : public CObject<Derived, IMain, ICallbackRegistration, IPrepareCallback, INotifyCallback, Others...> {
 public:
  using MainInterface = IMain;

  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }
};

// The object base is header-only; this unit checks that its headers stand on their own.
#include "runtime/AttributeContainer.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"

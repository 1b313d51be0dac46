#pragma once
// COM apartments: a per-thread counter that answers like CoInitializeEx, so that tests can
// check that every enter is balanced by a leave.
#include "platform/Types.h"

namespace plat {

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK for the first enter on the thread, S_FALSE for further enters of the same kind,
// RPC_E_CHANGED_MODE for an enter of the other kind (which does not count).
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();
int ApartmentDepth();  // enters not yet left on this thread

}  // namespace plat

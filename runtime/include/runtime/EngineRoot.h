#pragma once
// The process-wide engine root (CLSID_EngineRoot): created on first use under a lock (a
// failed creation is tried again on the next call) and kept until the library's detach calls
// ReleaseEngineRoot.
#include "engine/EngineDevices.h"

// The root AddRef'd into out. 4 for a null out; the creation's result when it fails.
HRESULT GetEngineRoot(IEngineRoot** out);
// Drops the kept root; the next GetEngineRoot creates it again.
void ReleaseEngineRoot();

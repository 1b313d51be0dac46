#pragma once
// CLegacySettingsHelper (CLSID_LegacySettingsHelper): takes the recorder settings text of a
// legacy project and keeps it as "Name" on itself.
#include "EngineObject.h"
#include "engine/EngineSettings.h"

class CLegacySettingsHelper : public CEngineObject<CLegacySettingsHelper, ILegacySettingsHelper> {
 public:
  static constexpr const char16_t* kClassName = u"CLegacySettingsHelper";
  HRESULT ApplySettings(const char16_t* text, ULONG kind) override;
};

// CSharedAllocatorObject (CLSID_SharedAllocator): the process's C heap, so a block from any
// instance, in any module, may be freed through any other.
class CSharedAllocatorObject : public CObject<CSharedAllocatorObject, ISharedAllocator> {
 public:
  static constexpr const char16_t* kClassName = u"CSharedAllocatorObject";
  void* Alloc(ULONG bytes) override { return EngineAlloc(bytes); }
  HRESULT Free(void* p) override {
    std::free(p);
    return BO_OK;
  }
};

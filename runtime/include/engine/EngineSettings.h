#pragma once
// The engine's legacy-settings helper (CLSID_LegacySettingsHelper).
#include "runtime/AttributeContainer.h"

struct ILegacySettingsHelper : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xB5E7692B, 0xB7DA, 0x4AD8, {0xAE, 0x83, 0x13, 0x4D, 0x74, 0x59, 0x6B, 0xDA}};
  // 33: takes a settings text of a legacy project; kind 2 is the recorder settings text,
  // kept as "Name" (0x400003F) on the helper.
  virtual HRESULT ApplySettings(const char16_t* text, ULONG kind) = 0;
};

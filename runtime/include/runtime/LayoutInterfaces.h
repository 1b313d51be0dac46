#pragma once
// The layouts' own client interfaces, beyond the project interfaces they share with the
// engine's projects (engine/EngineProject.h).
#include "engine/EngineProject.h"

// The data layout (CLSID_DataLayout). The three posting calls return at once with whether the
// work was posted; its result reaches the client through the progress object, whose slot
// follows the in/out rule of EngineProgress.h.
struct IDataLayout : IProjectEngine {
  using Base = IProjectEngine;
  static constexpr GUID kIid = {0xA39397DF, 0xC0F9, 0x4422, {0x9E, 0x29, 0x16, 0x35, 0x3A, 0x8C, 0x7B, 0xD3}};
  // Loads a project file; BO_E_BUSY for a null path.
  virtual HRESULT LoadProject(const char16_t* path, IProgress** progress) = 0;
  // Saves the project to path (null: the save answers BO_E_BUSY on the progress object).
  virtual HRESULT SaveProject(const char16_t* path, IProgress** progress) = 0;
  // Imports the last data session of the disc into the layout tree.
  virtual HRESULT ImportSession(IBoUnknown* disc, IProgress** progress) = 0;
  // The number of discs of capacity blocks the project needs; BO_E_INVALIDARG for a null count.
  virtual HRESULT GetNumberOfDiscs(ULONG* count, ULONG capacity, ULONG value, ULONG* extra) = 0;
};

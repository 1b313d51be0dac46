#pragma once
// CDeviceCollection: the target devices of an engine project and the source devices an
// operation reads from, with the reservation of the sources.
//
// Threads: any; one mutex guards both lists and the reservation flag. Devices are called
// (Acquire) without it.
#include <mutex>

#include "EngineObject.h"
#include "engine/EngineDevices.h"
#include "runtime/InterfacePtr.h"

class CDeviceCollection : public CEngineObject<CDeviceCollection, IDeviceCollection> {
 public:
  static constexpr const char16_t* kClassName = u"CDeviceCollection";

  // Live "Device Count".
  ULONG GetLong(ULONG id) override;

  HRESULT Add(IDevice* device, ULONG flags) override;
  HRESULT Remove(IDevice* device) override;
  HRESULT RemoveAllItems() override;
  HRESULT GetItem(ULONG index, IDevice** device) override;
  HRESULT ForgetSource(ULONG index) override;
  ULONG GetSourceCount() override;
  HRESULT GetSourceItem(ULONG index, IDevice** device) override;
  HRESULT AddSource(IDevice* device, ULONG flags, ULONG* index) override;
  HRESULT IsReserved(BOOL* reserved) override;
  HRESULT RemoveSource(ULONG index) override;
  HRESULT ReserveSources(BOOL reserve) override;

 private:
  HRESULT EraseSource(ULONG index);

  std::mutex m_mutex;
  InterfacePtrVector<IDevice> m_targets;
  InterfacePtrVector<IDevice> m_sources;
  bool m_reserved = false;
};

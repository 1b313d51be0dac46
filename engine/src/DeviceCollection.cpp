/*
 * Keeps two separate device lists, targets and sources, behind one mutex. Targets are matched by
 * object identity and hold each device once, while sources form a positional list that callers
 * address by index. ReserveSources acquires or releases the devices from a copy of the source
 * list, so the mutex is free during those calls, and then records the new state in the flag that
 * IsReserved reports.
 */
#include "DeviceCollection.h"

#include "runtime/AttributeIds.h"

namespace {
// Two interface pointers to one object can differ in value, so both are first queried for
// IBoUnknown and the results compared, as with COM identity. If the first query yields nothing the
// answer is false, so two nulls do not match.
bool SameObject(IBoUnknown* a, IBoUnknown* b) {
  InterfacePtr<IBoUnknown> ia, ib;
  ia.QueryFrom(a);
  ib.QueryFrom(b);
  return ia && ia == ib;
}
}  // namespace

ULONG CDeviceCollection::GetLong(ULONG id) {
  if (id == ATTR_DEVICE_COUNT) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<ULONG>(m_targets.size());
  }
  return CAttributeForwarder::GetLong(id);
}

HRESULT CDeviceCollection::Add(IDevice* device, ULONG) {
  if (!device) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  // A device that is already listed counts as success and leaves the list unchanged.
  for (auto& known : m_targets) {
    if (SameObject(known.Get(), device)) return BO_OK;
  }
  m_targets.emplace_back(device);
  return BO_OK;
}

HRESULT CDeviceCollection::Remove(IDevice* device) {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
    if (SameObject(it->Get(), device)) {
      m_targets.erase(it);
      return BO_OK;
    }
  }
  return BO_E_NOTFOUND;
}

HRESULT CDeviceCollection::RemoveAllItems() {
  // Declared before the guard and therefore destroyed after it: the mutex is already unlocked when
  // the device references go.
  InterfacePtrVector<IDevice> old;  // released outside the lock
  std::lock_guard<std::mutex> guard(m_mutex);
  old.swap(m_targets);
  return BO_OK;
}

HRESULT CDeviceCollection::GetItem(ULONG index, IDevice** device) {
  if (!device) return BO_E_INVALIDARG;
  *device = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_targets.size()) return BO_E_OUTOFRANGE;
  return m_targets[index].CopyTo(device);
}

// The source entries are the source devices: forgetting an entry removes its device, as
// RemoveSource does; the target devices, which the project keeps across recordings, stay.
HRESULT CDeviceCollection::ForgetSource(ULONG index) { return EraseSource(index); }

ULONG CDeviceCollection::GetSourceCount() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return static_cast<ULONG>(m_sources.size());
}

HRESULT CDeviceCollection::GetSourceItem(ULONG index, IDevice** device) {
  if (!device) return BO_E_INVALIDARG;
  *device = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_sources.size()) return BO_E_OUTOFRANGE;
  return m_sources[index].CopyTo(device);
}

// There is no duplicate check here, unlike Add, so one device can hold several positions. The
// index handed back is the position at this moment; erasing an earlier source moves it down by
// one.
HRESULT CDeviceCollection::AddSource(IDevice* device, ULONG, ULONG* index) {
  if (!device) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_sources.emplace_back(device);
  if (index) *index = static_cast<ULONG>(m_sources.size() - 1);
  return BO_OK;
}

HRESULT CDeviceCollection::IsReserved(BOOL* reserved) {
  if (!reserved) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  *reserved = m_reserved ? 1 : 0;
  return BO_OK;
}

HRESULT CDeviceCollection::RemoveSource(ULONG index) { return EraseSource(index); }

HRESULT CDeviceCollection::EraseSource(ULONG index) {
  InterfacePtr<IDevice> removed;  // released after the lock
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_sources.size()) return BO_E_OUTOFRANGE;
  // This extra reference keeps the device alive through the erase, so a final release cannot
  // happen while the mutex is held.
  removed = m_sources[index];
  m_sources.erase(m_sources.begin() + index);
  return BO_OK;
}

HRESULT CDeviceCollection::ReserveSources(BOOL reserve) {
  InterfacePtrVector<IDevice> sources;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Any nonzero BOOL converts to true, so 1 and -1 ask for the same state. Asking for the
    // current state calls no device.
    if (static_cast<bool>(reserve) == m_reserved) return BO_OK;
    sources = m_sources;
  }
  // Reserving takes every source device for reading; the first failure undoes the others.
  HRESULT hr = BO_OK;
  size_t taken = 0;
  for (; taken < sources.size(); ++taken) {
    hr = sources[taken]->Acquire(reserve ? 1 : 0, 0, 0, 0, 0, 0);
    // Only reserving stops at a failure. A release goes on to the remaining sources, and the flag
    // is cleared afterwards.
    if (hr != BO_OK && reserve) break;
  }
  if (hr != BO_OK && reserve) {
    // With three sources where the second fails, taken is 1, so only the first is released again;
    // m_reserved keeps its old value.
    for (size_t i = 0; i < taken; ++i) sources[i]->Acquire(0, 0, 0, 0, 0, 0);
    return hr;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  m_reserved = reserve != 0;
  return BO_OK;
}

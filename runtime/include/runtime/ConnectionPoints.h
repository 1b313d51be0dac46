#pragma once
// The engine's prepare and notification sinks, and the two single-sink connection points a
// project embeds: the project registers the points with its engine project, and each passes
// every call on to one inner sink, the project's own implementation.
//
// A point is a member of its project and lives exactly as long: AddRef and Release count but
// never destroy it. The sink is set once by the project's constructor, before the engine can
// call (on the engine's threads); the points take no lock.
#include <atomic>

#include "runtime/AttributeContainer.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"

struct IPrepareCallback : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xDDE148C2, 0xB07C, 0x403F, {0xBA, 0xA3, 0xDD, 0xA3, 0x64, 0x7B, 0x80, 0xA6}};
  virtual HRESULT PrepareCallback(ULONG a, ULONG b) = 0;
};

struct INotifyCallback : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x20140908, 0x097B, 0x4E8C, {0xAC, 0x60, 0xC5, 0xB1, 0x3F, 0x05, 0xEA, 0x99}};
  // parameters: the container that carries the notification's values (may be null).
  virtual HRESULT Notify(ULONG type, IAttributeContainer* parameters) = 0;
};

// What both points share: the embedded object's counting and the one sink.
template <class Derived, class Sink>
class CWOConnectionPoint : public CObject<Derived, Sink> {
 public:
  ULONG AddRef() override {
    ++m_count;
    return 0;
  }
  ULONG Release() override {
    --m_count;
    return 0;
  }

  // The sink is not counted; Unadvise clears it whatever the argument.
  virtual HRESULT Advise(Sink* sink) {
    m_sink = sink;
    return BO_OK;
  }
  virtual HRESULT Unadvise(Sink*) {
    m_sink = nullptr;
    return BO_OK;
  }

 protected:
  Sink* m_sink = nullptr;  // not owned

 private:
  std::atomic<LONG> m_count{1};
};

class CWOPrepareCallbackConnectionPoint
    : public CWOConnectionPoint<CWOPrepareCallbackConnectionPoint, IPrepareCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CWOPrepareCallbackConnectionPoint";
  // The sink's answer; BO_E_BUSY without a sink.
  HRESULT PrepareCallback(ULONG a, ULONG b) override { return m_sink ? m_sink->PrepareCallback(a, b) : BO_E_BUSY; }
};

class CWONotificationConnectionPoint : public CWOConnectionPoint<CWONotificationConnectionPoint, INotifyCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CWONotificationConnectionPoint";
  // The sink's answer; BO_E_BUSY without a sink.
  HRESULT Notify(ULONG type, IAttributeContainer* parameters) override {
    return m_sink ? m_sink->Notify(type, parameters) : BO_E_BUSY;
  }
};

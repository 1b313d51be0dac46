#pragma once
// Callback registration and the query-callback distributor a project embeds: clients register
// through the project (ICallbackRegistration); a query that arrives (IQueryCallback) is offered
// to every registered client in registration order, and the answers are counted on the query.
//
// Threads: registration comes from client threads, queries from the engine's threads. The
// mutex guards the client list and is held for a whole distribution, so registrations from
// other threads wait; a client that registers or unregisters from inside its QueryCallback
// (same thread, the mutex is recursive) changes the list but not the distribution under way,
// which runs over a referenced snapshot.
//
// The distributor is a member of its project and lives exactly as long: AddRef and Release
// change nothing.
#include <memory>

#include "platform/Sync.h"
#include "runtime/AttributeContainer.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"

struct ICallbackRegistration : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0xD8E9A85D, 0xB06F, 0x4AB7, {0x81, 0xCF, 0xCC, 0x20, 0x51, 0xB3, 0xCB, 0x5A}};
  // The client's QueryInterface result for iid; on success the client is kept.
  virtual HRESULT RegisterCallback(REFIID iid, IBoUnknown* client) = 0;
  // 0, or BO_E_CLIENTNOTREGISTERED when the client is not registered.
  virtual HRESULT UnregisterCallback(REFIID iid, IBoUnknown* client) = 0;
};

struct IQueryCallback : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x081FBC10, 0xF522, 0x4241, {0x9F, 0xDB, 0x49, 0x8E, 0x36, 0xAB, 0xAE, 0x26}};
  // BO_E_NOTHANDLED when the client has not handled the query.
  virtual HRESULT QueryCallback(IBoUnknown* sender, IAttributeContainer* query) = 0;
};

class CQueryCallbackDistribute : public CObject<CQueryCallbackDistribute, IQueryCallback, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CQueryCallbackDistribute";

  CQueryCallbackDistribute();
  ~CQueryCallbackDistribute() override;

  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }

  // Appends the client's iid pointer (no check for a client registered already).
  HRESULT RegisterCallback(REFIID iid, IBoUnknown* client) override;
  // Removes the first entry that is the same pointer, else the first entry of the same
  // object (compared by identity); the interface id is not used.
  HRESULT UnregisterCallback(REFIID iid, IBoUnknown* client) override;
  // The first non-zero answer of a client that handled the query; 0 when all that handled it
  // answered 0; BO_E_NOTHANDLED when none did. Every client is asked.
  HRESULT QueryCallback(IBoUnknown* sender, IAttributeContainer* query) override;

  bool HasClients();
  // The client at that registration index, with a reference of its own (so an unregistration
  // on another thread cannot free it under the caller); empty beyond the list.
  InterfacePtr<IQueryCallback> GetClient(ULONG index);

 private:
  plat::Mutex m_mutex;
  InterfacePtrVector<IQueryCallback> m_clients;
};

/*
 * Clients register with a CQueryCallbackDistribute, which passes a query to each of them and folds
 * their answers into one result and two attributes on the query. CClient gives a fixed answer,
 * counts its calls and can run a hook in the middle of one, which is how changes during a
 * distribution are tested. Most tests share the fixture's distributor, while m_owned keeps the
 * clients alive independently of their registration. Clients are often registered through an
 * unrelated interface, so the distributor has to ask them for the one it needs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/AttributeStore.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/QueryCallback.h"
#include "runtime/ResultCodes.h"

namespace {

// Unrelated to IQueryCallback, so a pointer of this type cannot simply be cast by the distributor;
// it has to go through QueryInterface.
struct IOtherFace : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x5A1E2B3C, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  virtual int Nothing() = 0;
};

class CClient : public CObject<CClient, IOtherFace, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CClient";
  explicit CClient(HRESULT answer) : m_answer(answer) {}
  int Nothing() override { return 0; }
  // The call is counted before the hook runs, and the hook may change the distributor's client
  // list while this call is still in progress.
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer*) override {
    ++m_calls;
    if (m_during) m_during();
    return m_answer;
  }
  HRESULT m_answer;
  int m_calls = 0;
  std::function<void()> m_during;
};

// Supports everything a client does except IQueryCallback, for the refused registration.
class CNotAClient : public CObject<CNotAClient, IOtherFace> {
 public:
  static constexpr const char16_t* kClassName = u"CNotAClient";
  int Nothing() override { return 0; }
};


class QueryCallbackTest : public testing::Test {
 protected:
  // A client held by the test; its IOtherFace pointer is what gets registered.
  CClient* AddClient(HRESULT answer) {
    auto* client = new CClient(answer);
    // Keeps the returned raw pointer usable after the client is unregistered, so a test can still
    // read its call count.
    m_owned.emplace_back(static_cast<IOtherFace*>(client));
    EXPECT_EQ(m_distributor.RegisterCallback(IQueryCallback::kIid, static_cast<IOtherFace*>(client)), BO_OK);
    return client;
  }
  InterfacePtr<IAttributeContainer> NewQuery() {
    return InterfacePtr<IAttributeContainer>(new AttributeStore());
  }

  CQueryCallbackDistribute m_distributor;
  std::vector<InterfacePtr<IOtherFace>> m_owned;
};

struct AnswerCase {
  std::vector<HRESULT> answers;
  HRESULT result;
  ULONG handledCount;
  HRESULT lastCode;
};

TEST_F(QueryCallbackTest, DistributionAnswersByTable) {
  // Code 18 means the client is left out of the count. The result is the first answer that is
  // neither 0 nor 18, and the last code is the latest such answer: 3 and 4 give result 3, count 2
  // and last code 4. An answer of 0 counts as handled but does not hide a failure, so 0 and 7 give
  // 7. When both clients answer 18, the result is 18 too.
  const AnswerCase cases[] = {
      {{18, 5}, 5, 1, 5},
      {{0, 7}, 7, 2, 7},
      {{3, 4}, 3, 2, 4},
      {{18, 18}, 18, 0, 0},
      {{0, 0}, 0, 2, 0},
  };
  for (const AnswerCase& c : cases) {
    // A distributor of its own for each case, otherwise the clients of earlier cases would be
    // asked as well.
    CQueryCallbackDistribute distributor;
    std::vector<InterfacePtr<IQueryCallback>> clients;
    for (HRESULT answer : c.answers) {
      auto* client = new CClient(answer);
      clients.emplace_back(static_cast<IQueryCallback*>(client));
      ASSERT_EQ(distributor.RegisterCallback(IQueryCallback::kIid, static_cast<IQueryCallback*>(client)), BO_OK);
    }
    InterfacePtr<IAttributeContainer> query = NewQuery();
    EXPECT_EQ(distributor.QueryCallback(nullptr, query.Get()), c.result);
    EXPECT_EQ(query->GetLong(ATTR_NUMBER_OF_CLIENTS_HANDLED), c.handledCount);
    EXPECT_EQ(query->GetLong(ATTR_CLIENTS_ERROR_CODE), c.lastCode);
  }
}

TEST_F(QueryCallbackTest, NoClientsAnswerNotHandledAndLeaveTheQueryAlone) {
  InterfacePtr<IAttributeContainer> query = NewQuery();
  EXPECT_EQ(m_distributor.QueryCallback(nullptr, query.Get()), BO_E_NOTHANDLED);
  // Not even a count of zero is written when there is nobody to ask.
  EXPECT_EQ(query->GetAttributeCount(), 0u);
  EXPECT_FALSE(m_distributor.HasClients());
  // An index past the end gives an empty pointer, which lets a caller walk the clients until the
  // first empty one.
  EXPECT_EQ(m_distributor.GetClient(0).Get(), nullptr);
}

TEST_F(QueryCallbackTest, TheCountAddsToAValueAlreadyOnTheQuery) {
  AddClient(BO_OK);
  InterfacePtr<IAttributeContainer> query = NewQuery();
  // The distributor adds to the 3 found here and does not overwrite it, so a query passed through
  // several distributors collects the sum.
  query->SetLong(ATTR_NUMBER_OF_CLIENTS_HANDLED, 3);
  EXPECT_EQ(m_distributor.QueryCallback(nullptr, query.Get()), BO_OK);
  EXPECT_EQ(query->GetLong(ATTR_NUMBER_OF_CLIENTS_HANDLED), 4u);
}

TEST_F(QueryCallbackTest, AClientRegisteredTwiceIsAskedTwiceAndUnregisteredOnceAtATime) {
  CClient* client = AddClient(BO_OK);
  // The same object under its other interface still gets a second entry, so the list is now
  // client, client, other after the next line.
  ASSERT_EQ(m_distributor.RegisterCallback(IQueryCallback::kIid, static_cast<IQueryCallback*>(client)), BO_OK);
  CClient* other = AddClient(BO_OK);
  // The query may be null; the answers are then folded into the result alone.
  EXPECT_EQ(m_distributor.QueryCallback(nullptr, nullptr), BO_OK);
  EXPECT_EQ(client->m_calls, 2);

  // Removes one of the two entries and closes the gap, which leaves the client at index 0 and the
  // other at index 1.
  EXPECT_EQ(m_distributor.UnregisterCallback(IQueryCallback::kIid, static_cast<IQueryCallback*>(client)), BO_OK);
  EXPECT_EQ(m_distributor.GetClient(0).Get(), static_cast<IQueryCallback*>(client));
  EXPECT_EQ(m_distributor.GetClient(1).Get(), static_cast<IQueryCallback*>(other));
  // Another interface of the same object is found by its identity.
  EXPECT_EQ(m_distributor.UnregisterCallback(IQueryCallback::kIid, static_cast<IOtherFace*>(client)), BO_OK);
  // Both entries are used up, so a third removal is refused and leaves the remaining client in
  // place.
  EXPECT_EQ(m_distributor.UnregisterCallback(IQueryCallback::kIid, static_cast<IOtherFace*>(client)),
            BO_E_CLIENTNOTREGISTERED);
  EXPECT_EQ(m_distributor.GetClient(0).Get(), static_cast<IQueryCallback*>(other));
  EXPECT_EQ(m_distributor.GetClient(1).Get(), nullptr);
}

TEST_F(QueryCallbackTest, RegistrationNeedsTheQueryInterface) {
  InterfacePtr<IOtherFace> notClient(new CNotAClient);
  EXPECT_EQ(m_distributor.RegisterCallback(IQueryCallback::kIid, notClient.Get()), E_NOINTERFACE);
  auto* client = new CClient(0);
  InterfacePtr<IOtherFace> held(static_cast<IOtherFace*>(client));
  // This object does support the query interface, but registration is refused for the interface id
  // asked for.
  EXPECT_EQ(m_distributor.RegisterCallback(IOtherFace::kIid, held.Get()), E_NOINTERFACE);
  EXPECT_EQ(m_distributor.RegisterCallback(IQueryCallback::kIid, nullptr), BO_E_INVALIDARG);
  // None of the three refused registrations may leave an entry behind.
  EXPECT_FALSE(m_distributor.HasClients());
  EXPECT_EQ(client->RefCount(), BO_E_BUSY);
}

TEST_F(QueryCallbackTest, ClientsKeepAReferenceWhileRegistered) {
  auto* client = new CClient(0);
  InterfacePtr<IQueryCallback> held(static_cast<IQueryCallback*>(client));
  ASSERT_EQ(m_distributor.RegisterCallback(IQueryCallback::kIid, held.Get()), BO_OK);
  EXPECT_EQ(client->RefCount(), BO_E_OUTOFMEMORY);
  ASSERT_EQ(m_distributor.UnregisterCallback(IQueryCallback::kIid, held.Get()), BO_OK);
  EXPECT_EQ(client->RefCount(), BO_E_BUSY);
}

TEST_F(QueryCallbackTest, RegistrationFromInsideACallbackLeavesTheDistributionWhole) {
  CClient* first = AddClient(BO_E_NOTHANDLED);
  CClient* second = AddClient(BO_OK);
  CClient* late = nullptr;
  // Runs inside the first client's call, while the distributor is still working through its
  // clients.
  first->m_during = [&] {
    // Unregisters itself and the next client, and registers a new one, mid-distribution.
    m_distributor.UnregisterCallback(IQueryCallback::kIid, static_cast<IQueryCallback*>(first));
    m_distributor.UnregisterCallback(IQueryCallback::kIid, static_cast<IQueryCallback*>(second));
    // The check keeps a further run of the hook from registering another client.
    if (!late) late = AddClient(BO_OK);
  };
  InterfacePtr<IAttributeContainer> query = NewQuery();
  // The first client's answer is passed over, so this success comes from the second one, which had
  // already been unregistered when it was asked.
  EXPECT_EQ(m_distributor.QueryCallback(nullptr, query.Get()), BO_OK);
  EXPECT_EQ(second->m_calls, 1);  // asked from the snapshot
  ASSERT_NE(late, nullptr);
  // A client registered during a distribution has to wait for the next one.
  EXPECT_EQ(late->m_calls, 0);
  EXPECT_EQ(m_distributor.GetClient(0).Get(), static_cast<IQueryCallback*>(late));
  EXPECT_EQ(m_distributor.GetClient(1).Get(), nullptr);
}

TEST_F(QueryCallbackTest, CountingNeverDestroysTheEmbeddedDistributor) {
  IQueryCallback* self = &m_distributor;
  // The distributor is a member of the fixture and not a heap object, so its lifetime is the
  // fixture's. Its reference count stays at 0, and a Release that deleted it would destroy memory
  // it does not own.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(self->Release(), 0u);
  EXPECT_EQ(self->AddRef(), 0u);
  InterfacePtr<ICallbackRegistration> registration;
  EXPECT_EQ(registration.QueryFrom(self), BO_OK);
  InterfacePtr<IBoUnknown> identity;
  ASSERT_EQ(identity.QueryFrom(registration), BO_OK);
  // Going over the registration interface to IBoUnknown leads back to the starting address. One
  // identity per object is what makes clients comparable whichever interface they are passed by.
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(self));
  EXPECT_EQ(std::u16string(m_distributor.GetClassName()), u"CQueryCallbackDistribute");
}

}  // namespace

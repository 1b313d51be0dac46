/*
 * Exercises connection points, which offer a callback interface and pass its calls to the sink
 * given by Advise. Without a sink they answer BO_E_BUSY. CSinks serves as the sink for both kinds,
 * recording its arguments and returning a different number from each method, so that arguments and
 * results can be followed through a point.
 */
#include <gtest/gtest.h>

#include "runtime/ConnectionPoints.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace {

class CSinks : public CObject<CSinks, IPrepareCallback, INotifyCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CSinks";
  HRESULT PrepareCallback(ULONG a, ULONG b) override {
    m_a = a;
    m_b = b;
    return 40;
  }
  HRESULT Notify(ULONG type, IAttributeContainer* parameters) override {
    m_type = type;
    m_parameters = parameters;
    return 41;
  }
  ULONG m_a = 0, m_b = 0, m_type = 0;
  // Kept for comparison only; no reference is taken.
  IAttributeContainer* m_parameters = nullptr;
};

TEST(ConnectionPointTest, PointsPassCallsToTheirSinkAndAnswerOneWithout) {
  // The points take no reference, so this pointer alone keeps the sink alive. It is declared
  // before them and therefore outlives them.
  InterfacePtr<IPrepareCallback> held(new CSinks);
  auto* sinks = static_cast<CSinks*>(held.Get());
  CWOPrepareCallbackConnectionPoint prepare;
  CWONotificationConnectionPoint notify;
  EXPECT_EQ(prepare.PrepareCallback(1, 2), BO_E_BUSY);
  EXPECT_EQ(notify.Notify(6010, nullptr), BO_E_BUSY);

  prepare.Advise(sinks);
  notify.Advise(sinks);
  EXPECT_EQ(sinks->RefCount(), 1);  // the sink is not counted
  EXPECT_EQ(prepare.PrepareCallback(7, 8), 40u);
  EXPECT_EQ(sinks->m_a, 7u);
  EXPECT_EQ(sinks->m_b, 8u);
  // Only an address to compare; nothing is called through it.
  auto* marker = reinterpret_cast<IAttributeContainer*>(&prepare);
  EXPECT_EQ(notify.Notify(6020, marker), 41u);
  EXPECT_EQ(sinks->m_type, 6020u);
  EXPECT_EQ(sinks->m_parameters, marker);

  prepare.Unadvise(nullptr);  // clears whatever the argument
  notify.Unadvise(nullptr);
  EXPECT_EQ(prepare.PrepareCallback(1, 2), BO_E_BUSY);
  EXPECT_EQ(notify.Notify(6010, nullptr), BO_E_BUSY);
}

TEST(ConnectionPointTest, CountingNeverDestroysAnEmbeddedPoint) {
  CWOPrepareCallbackConnectionPoint prepare;
  IPrepareCallback* point = &prepare;
  // The point is a stack object, so surplus releases must neither delete it nor take its count
  // below 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(point->Release(), 0u);
  EXPECT_EQ(point->AddRef(), 0u);
  InterfacePtr<IPrepareCallback> queried;
  ASSERT_EQ(queried.QueryFrom(point), BO_OK);
  queried = nullptr;
  EXPECT_EQ(std::u16string(prepare.GetClassName()), u"CWOPrepareCallbackConnectionPoint");
  CWONotificationConnectionPoint notify;
  EXPECT_EQ(std::u16string(notify.GetClassName()), u"CWONotificationConnectionPoint");
}

}  // namespace

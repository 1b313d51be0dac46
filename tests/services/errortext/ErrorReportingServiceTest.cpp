/*
 * Runs the free functions that look up error and message texts and attach them to a progress
 * object. SetErrorText calls AddError on a fake progress, which keeps the code and makes a fresh
 * store for it; the finished text lands in that store, where the tests read it back. The service
 * behind the functions is shared, so TearDown releases it after each test and a later lookup makes
 * it again. The expected default texts are English, which is why SetUp fixes the locale variables
 * first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineProgress.h"
#include "runtime/AttributeIds.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/AttributeStore.h"
#include "runtime/ErrorReporting.h"
#include "runtime/ErrorTextService.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {

// The tests expect no text for this code, so SetErrorText has to show its hex digits instead.
constexpr HRESULT kUnknownCode = 0x7EADBEEF;

// A progress object whose error list is a list of plain stores.
class CFakeProgress : public CAttributeForwarder<CFakeProgress, IProgress> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeProgress";
  HRESULT GetPartialProgress(ULONG, IAttributeContainer**) override { return E_NOTIMPL; }
  HRESULT SetStatus(HRESULT) override { return BO_OK; }
  HRESULT IsActive(BOOL*) override { return BO_OK; }
  HRESULT GetStatus(ULONG) override { return BO_OK; }
  HRESULT Abort() override { return BO_OK; }
  HRESULT GetErrorEntry(ULONG index, IAttributeContainer** entry) override {
    // Indexes count from zero: with two recorded errors, 0 and 1 are answered and 2 gives
    // BO_E_OUTOFRANGE.
    if (index >= m_errors.size()) return BO_E_OUTOFRANGE;
    return m_errors[index].CopyTo(entry);
  }
  HRESULT ClearErrors() override { return BO_OK; }
  HRESULT AddPartialProgress(ULONG*, IAttributeContainer**) override { return E_NOTIMPL; }
  HRESULT RemovePartialProgress(ULONG) override { return E_NOTIMPL; }
  HRESULT AddError(HRESULT code, IAttributeContainer** entry) override {
    // Returning before anything is stored keeps m_codes and m_errors equally long, also when the
    // error is refused.
    if (m_refuse) return m_refuse;
    m_codes.push_back(code);
    m_errors.emplace_back(new AttributeStore());
    // A caller may pass null when it doesn't want the entry; the error is recorded all the same.
    return entry ? m_errors.back().CopyTo(entry) : BO_OK;
  }
  HRESULT Reset() override { return BO_OK; }
  HRESULT SetActive(BOOL) override { return BO_OK; }

  std::u16string ErrorText(size_t index) {
    std::u16string text = u"<absent>";
    // at() throws when no error was recorded at this index, so a wrong index fails the test
    // instead of reading past the end.
    QueryAttributeString(ATTR_ERROR_STRING, m_errors.at(index).Get(), text);
    return text;
  }
  // Codes in the order of the AddError calls; m_errors[i] is the store made for m_codes[i].
  std::vector<HRESULT> m_codes;
  InterfacePtrVector<IAttributeContainer> m_errors;
  // When nonzero, AddError fails with this value.
  HRESULT m_refuse = BO_OK;
};

class ErrorReportingServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    // MakeObject fills a pointer to the concrete class, while m_progress holds the interface that
    // SetErrorText takes, so the object passes through a local pointer.
    InterfacePtr<CFakeProgress> madeProgress;
    ASSERT_EQ(MakeObject<CFakeProgress>(madeProgress.Put()), BO_OK);
    m_progress = madeProgress;
  }
  void TearDown() override { ReleaseErrorTextService(); }
  // The cast holds because SetUp puts nothing but a CFakeProgress into m_progress.
  CFakeProgress* Progress() { return static_cast<CFakeProgress*>(m_progress.Get()); }

  InterfacePtr<IProgress> m_progress;
};

TEST_F(ErrorReportingServiceTest, WrappersHandOutTheServicesTexts) {
  std::u16string text = u"old";
  EXPECT_EQ(GetErrorText(BO_E_WRONGDISC, &text), BO_OK);
  EXPECT_EQ(text, u"The disc in the drive is wrong or missing.");
  EXPECT_EQ(GetMessageText(kMsgVerifySizeMismatch, &text), BO_OK);
  EXPECT_EQ(text, u"The size of the file %s differs from its source.");
  EXPECT_EQ(GetMessageTextEx(kMsgCdTrackTitle, 0x407, &text), BO_OK);
  EXPECT_EQ(text, u"Titel %d");
  EXPECT_EQ(GetErrorText(BO_E_WRONGDISC), BO_OK);

  // A failed lookup must leave the caller's string alone; clearing it up front would break this
  // check.
  text = u"untouched";
  EXPECT_NE(GetErrorText(kUnknownCode, &text), BO_OK);
  EXPECT_NE(GetMessageText(4711, &text), BO_OK);
  EXPECT_EQ(text, u"untouched");
}

TEST_F(ErrorReportingServiceTest, TheServiceIsMadeAgainAfterItsRelease) {
  std::u16string text;
  ASSERT_EQ(GetErrorText(BO_E_CANCELLED, &text), BO_OK);
  ReleaseErrorTextService();
  // The second release finds no service left and must do no harm.
  ReleaseErrorTextService();
  EXPECT_EQ(GetErrorText(BO_E_CANCELLED, &text), BO_OK);
}

TEST_F(ErrorReportingServiceTest, FirstUsesFromSeveralThreadsShareOneService) {
  std::vector<std::thread> threads;
  // 99 differs from the expected result, so a slot that no thread wrote is noticed. Each thread
  // writes its own element and the reads come after the joins, so no lock is needed.
  std::vector<HRESULT> results(8, 99);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&results, i] {
      std::u16string text;
      results[i] = GetErrorText(BO_E_GENERIC, &text);
    });
  }
  for (auto& t : threads) t.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, BO_OK);
}

TEST_F(ErrorReportingServiceTest, SetErrorTextPutsTheCodeAndItsTextOnTheProgress) {
  EXPECT_EQ(SetErrorText(m_progress.Get(), BO_E_CANCELLED, u" (track 2)"), BO_OK);
  EXPECT_EQ(SetErrorText(m_progress.Get(), BO_E_WRONGDISC), BO_OK);
  // Without a text of the service the code and the extra text are still shown.
  EXPECT_EQ(SetErrorText(m_progress.Get(), kUnknownCode, u"D:\\song.wav"), BO_OK);
  EXPECT_EQ(SetErrorText(m_progress.Get(), kUnknownCode), BO_OK);
  ASSERT_EQ(Progress()->m_codes, (std::vector<HRESULT>{BO_E_CANCELLED, BO_E_WRONGDISC, kUnknownCode, kUnknownCode}));
  // The extra text brought its own leading blank and the result shows just one. The path given
  // with the unknown code below has none, yet a blank separates it from the number.
  EXPECT_EQ(Progress()->ErrorText(0), u"The operation was cancelled by the user. (track 2)");
  EXPECT_EQ(Progress()->ErrorText(1), u"The disc in the drive is wrong or missing.");
  EXPECT_EQ(Progress()->ErrorText(2), u"Error 0x7EADBEEF D:\\song.wav");
  EXPECT_EQ(Progress()->ErrorText(3), u"Error 0x7EADBEEF");
}

TEST_F(ErrorReportingServiceTest, SetErrorTextPassesAddErrorsFailureOn) {
  EXPECT_EQ(SetErrorText(nullptr, BO_E_CANCELLED), BO_E_INVALIDARG);
  Progress()->m_refuse = BO_E_NOTREADY;
  EXPECT_EQ(SetErrorText(m_progress.Get(), BO_E_CANCELLED), BO_E_NOTREADY);
  EXPECT_TRUE(Progress()->m_codes.empty());
}

}  // namespace

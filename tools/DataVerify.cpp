/*
 * Runs a layout's own verifier against a disc and reports the outcome on the terminal. Setup ties
 * the verifier to a progress object; Run starts the verification on a worker thread, polls that
 * progress from the calling thread, and afterwards reads the error entries left in it. While the
 * worker runs, a query client registered with the layout answers requests for another disc, from
 * the queued answers first and then from the terminal. Setup has to succeed before Run, which
 * returns BO_E_NOTFOUND without a verifier and a progress.
 */
#include "DataVerify.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Command.h"
#include "engine/EngineInterfaces.h"
#include "platform/Text.h"
#include <unistd.h>

#include "platform/RecorderShelf.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

// A second character has to be a colon: "r:" gives 'R', while "r1", "r:\" and "" give 0.
char16_t ParseDriveLetterText(const std::string& text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return 0;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c) : 0;
}

bool ParseInsertAnswer(const std::string& text, char16_t* letter, std::string* answer) {
  // Splits at the first '=', so the answer may hold one itself: "r:=a=b.iso" gives 'R' and
  // "a=b.iso".
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size()) return false;
  *letter = ParseDriveLetterText(text.substr(0, equals));
  *answer = text.substr(equals + 1);
  // Both outputs are already written when the letter turns out invalid, so they count only on
  // true.
  return *letter != 0;
}

namespace {

// Puts the answer into the recorder: an image file, else a disc of its shelf.
bool LoadDiscAnswer(char16_t letter, const std::string& answer) {
  const std::string drive(1, static_cast<char>(letter));
  std::string error;
  bool loaded = plat::LoadImageMedium(letter, answer, &error);
  if (!loaded) loaded = plat::LoadShelvedMedium(letter, answer, &error);
  if (!loaded) {
    std::fprintf(stderr, "tallowmere: %s cannot be loaded into %s: %s\n", answer.c_str(), drive.c_str(), error.c_str());
    return false;
  }
  std::printf("%s: %s loaded\n", drive.c_str(), answer.c_str());
  return true;
}

}  // namespace

bool AskForDisc(char16_t letter, const std::string& label, DiscAnswers* answers) {
  if (answers) {
    // A reference into the caller's map: the answer taken here is gone for later requests too.
    auto& queue = (*answers)[letter];
    if (!queue.empty()) {
      std::string answer = queue.front();
      // The answer is used up before it is loaded. One that fails to load ends the request with
      // false; neither the next answer nor the terminal is tried.
      queue.pop_front();
      return LoadDiscAnswer(letter, answer);
    }
  }
  if (!isatty(STDIN_FILENO)) return false;
  for (;;) {
    std::fprintf(stderr, "Insert the disc \"%s\" into %c: and answer its image file, its shelf name, or cancel: ",
                 label.c_str(), static_cast<char>(letter));
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // End of input without text counts as a cancel, while text cut off by it is still tried once.
    // An empty line only repeats the prompt.
    if ((c == EOF && line.empty()) || line == "cancel") return false;
    if (!line.empty() && LoadDiscAnswer(letter, line)) return true;
    if (c == EOF) return false;
  }
}

namespace {

// The layout's query client while a verification runs: the verifier asks for the written disc
// when a recorder holds another one. Runs on the verifying thread.
class DiscRequestClient : public CObject<DiscRequestClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"DiscRequestClient";
  explicit DiscRequestClient(DiscAnswers* answers) : m_answers(answers) {}

  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    if (query->GetLong(AttrQueryType) != kDiscRequestType || query->GetLong(AttrCallbackSubtype) != kDiscRequestSubtype)
      return BO_E_NOTHANDLED;
    InterfacePtr<IDevice> device;
    query->GetInterface(IDevice::kIid, 0, device.PutVoid());
    std::u16string drive = device ? ReadString(device.Get(), ATTR_DRIVE_LETTER).value_or(u"") : u"";
    const char16_t letter = drive.empty() ? 0 : drive[0];
    const std::string label = plat::Utf16ToUtf8(ReadString(query, ATTR_VOLUME_LABEL).value_or(u""));
    std::fprintf(stderr, "tallowmere: %c: holds another disc than \"%s\"\n", static_cast<char>(letter), label.c_str());
    // The verifier learns the outcome from this attribute. AskForDisc holds up the verifying
    // thread until a disc is loaded or refused; a query without a drive letter is refused without
    // asking.
    return query->SetBool(AttrCallbackAccepted, letter && AskForDisc(letter, label, m_answers));
  }

 private:
  // The verifier's query: callback type and subtype of its disc request.
  static constexpr ULONG kDiscRequestType = 5000;
  static constexpr ULONG kDiscRequestSubtype = 5;

  DiscAnswers* m_answers;  // not owned
};

}  // namespace

// Each step runs only while hr is BO_OK, and a success without an object becomes a failure, so
// BO_OK means that m_verify and m_progress are both set. layout must not be null.
HRESULT ClientVerification::Setup(IDataLayout* layout, ILayoutProject* project) {
  m_layout.Assign(layout);
  HRESULT hr = layout->GetInterface(IDataLayoutVerify::kIid, 0, m_verify.PutVoid());
  if (hr == BO_OK && !m_verify) hr = BO_E_NOTFOUND;
  if (hr == BO_OK) hr = BoCreate<IProgress>(CLSID_Progress, m_progress.Put());
  if (hr == BO_OK && !m_progress) hr = BO_E_NOTCREATED;
  if (hr == BO_OK) hr = m_verify->SetupVerify(project, m_progress.Get());
  return hr;
}

HRESULT ClientVerification::Run(ILayoutProject* project) {
  if (!m_verify || !m_progress) return BO_E_NOTFOUND;
  InterfacePtr<IAttributeContainer> partial;
  ULONG count = m_progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  // The last partial progress is the one displayed; with a count of 0, partial stays null and no
  // block counts are shown.
  if (count) m_progress->GetPartialProgress(count - 1, partial.Put());

  // Disc requests reach this client through the layout while the verification runs.
  InterfacePtr<ICallbackRegistration> registration;
  InterfacePtr<DiscRequestClient> client;
  // A failure here does not stop the verification; it then runs without this client.
  if (m_layout && registration.QueryFrom(m_layout) == BO_OK && MakeObject(client.Put(), m_answers) == BO_OK)
    registration->RegisterCallback(IQueryCallback::kIid, client.Get());
  // Declared after registration and client, so it is destroyed first and both are still alive when
  // it unregisters.
  ScopeGuard unregister([&] {
    if (registration && client) registration->UnregisterCallback(IQueryCallback::kIid, client.Get());
  });
  InterruptScope interrupts;
  // A plain variable is enough: the worker writes it, and this thread reads it only after the
  // join.
  HRESULT result = BO_OK;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = m_verify->Verify(project);
    done = true;
  });
  {
    ProgressPrinter printer("verifying");
    bool aborted = false;
    while (!done) {
      if (partial) printer.Update(partial->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), partial->GetLong(ATTR_LENGTH_IN_BLOCKS));
      // Abort is sent once. The loop goes on, because the verification is over only when Verify
      // returns on the worker.
      if (InterruptScope::Interrupted() && !aborted) {
        m_progress->Abort();
        aborted = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    // The last poll may be 100 ms old, so the final counts are shown once more after the join.
    if (partial) printer.Update(partial->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), partial->GetLong(ATTR_LENGTH_IN_BLOCKS));
    if (result == BO_OK) printer.Finish();
  }
  ULONG failures = 0;
  for (ULONG i = 0;; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    if (m_progress->GetErrorEntry(i, entry.Put()) != BO_OK || !entry) break;
    ++failures;
    std::u16string path = ReadString(entry.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
    std::string text = plat::Utf16ToUtf8(ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u""));
    std::fprintf(stdout, "FAILED 0x%08X\t%s\t%s\n", static_cast<unsigned>(entry->GetLong(ATTR_ERROR_NUMBER)),
                 text.c_str(), path.empty() ? "" : HostPathText(path).c_str());
  }
  if (result == BO_OK && failures == 0) {
    std::printf("verified: every file matches its source\n");
    return BO_OK;
  }
  std::printf("verified: %u failure(s)\n", static_cast<unsigned>(failures));
  // Entries left by a verification that returned BO_OK still make it fail: two of them give
  // BO_E_VERIFYCONTENT. A failing result is passed on as it is, even with no entries.
  return result != BO_OK ? result : BO_E_VERIFYCONTENT;
}

int RunLayoutVerification(IDataLayout* layout, ILayoutProject* project, char16_t letter, DiscAnswers* answers) {
  ClientVerification verification;
  verification.SetDiscAnswers(answers);
  HRESULT hr = verification.Setup(layout, project);
  if (hr != BO_OK) return ReportFailure(std::string(1, static_cast<char>(letter)) + ": the disc cannot be verified", hr);
  hr = verification.Run(project);
  if (hr == BO_OK) return 0;
  // These codes mean that the comparison found a difference; any other failure is reported as a
  // disc that was not verified.
  bool mismatch = hr == BO_E_VERIFYCONTENT || hr == BO_E_VERIFYSIZE || hr == BO_E_VERIFYDATE;
  return ReportFailure(mismatch ? "the disc does not match its project" : "the disc was not verified", hr);
}

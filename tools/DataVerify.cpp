#include "DataVerify.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Command.h"
#include "engine/EngineInterfaces.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

char16_t ParseDriveLetterText(const std::string& text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return 0;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c) : 0;
}

HRESULT ClientVerification::Setup(IDataLayout* layout, ILayoutProject* project) {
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
  if (count) m_progress->GetPartialProgress(count - 1, partial.Put());

  InterruptScope interrupts;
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
      if (InterruptScope::Interrupted() && !aborted) {
        m_progress->Abort();
        aborted = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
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
  return result != BO_OK ? result : BO_E_VERIFYCONTENT;
}

int RunLayoutVerification(IDataLayout* layout, ILayoutProject* project, char16_t letter) {
  ClientVerification verification;
  HRESULT hr = verification.Setup(layout, project);
  if (hr != BO_OK) return ReportFailure(std::string(1, static_cast<char>(letter)) + ": the disc cannot be verified", hr);
  hr = verification.Run(project);
  if (hr == BO_OK) return 0;
  bool mismatch = hr == BO_E_VERIFYCONTENT || hr == BO_E_VERIFYSIZE || hr == BO_E_VERIFYDATE;
  return ReportFailure(mismatch ? "the disc does not match its project" : "the disc was not verified", hr);
}

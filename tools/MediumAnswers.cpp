#include "MediumAnswers.h"

#include <unistd.h>

#include <cstdio>

#include "DataVerify.h"
#include "platform/Volumes.h"
#include "Command.h"
#include "runtime/AttributeIds.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

// "L=blank" or "L=IMAGE" into answers; false for another form.
bool ParseInsert(const std::string& text, MediumAnswers* answers) {
  char16_t letter = 0;
  std::string answer;
  if (!ParseInsertAnswer(text, &letter, &answer)) return false;
  answers->byLetter[letter].push_back(answer);
  return true;
}

// Puts the answer into the recorder: "blank" loads a blank medium, anything else is an image;
// BO_E_NOTREADY (with the reason on standard error) when it cannot be loaded.
HRESULT LoadAnswer(char16_t letter, const std::string& answer) {
  const std::string drive(1, static_cast<char>(letter));
  if (answer == "blank") {
    if (!plat::LoadBlankMedium(letter)) {
      std::fprintf(stderr, "tallowmere: %s: is not a virtual recorder\n", drive.c_str());
      return BO_E_NOTREADY;
    }
    std::printf("%s: blank medium loaded\n", drive.c_str());
    return BO_OK;
  }
  std::string error;
  if (!plat::LoadImageMedium(letter, answer, &error)) {
    std::fprintf(stderr, "tallowmere: %s cannot be loaded into %s: %s\n", answer.c_str(), drive.c_str(), error.c_str());
    return BO_E_NOTREADY;
  }
  std::printf("%s: %s loaded\n", drive.c_str(), answer.c_str());
  return BO_OK;
}

namespace {

// One answer line from the terminal after prompt; false at the end of the input.
bool ReadAnswerLine(const std::string& prompt, std::string* line) {
  std::fprintf(stderr, "%s", prompt.c_str());
  line->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  return c != EOF || !line->empty();
}

// The next --insert answer for the letter loaded; false when there is none left.
bool TakeInsertAnswer(char16_t letter, MediumAnswers* answers, HRESULT* result) {
  auto& queue = answers->byLetter[letter];
  if (queue.empty()) return false;
  std::string answer = queue.front();
  queue.pop_front();
  *result = LoadAnswer(letter, answer);
  return true;
}

}  // namespace

// Asks for a blank medium in the recorder, for disc number disc: the next --insert answer
// for the letter, else the person at the terminal, else the question is answered "cancel"
// (BO_E_CANCELLED).
HRESULT AskForBlankMedium(char16_t letter, ULONG disc, MediumAnswers* answers) {
  const char drive = static_cast<char>(letter);
  // Ctrl-C while the disc before was written ends the run here, before another is begun.
  if (InterruptScope::Interrupted()) return BO_E_CANCELLED;
  std::fprintf(stderr, "tallowmere: %c: disc %u needs a blank medium\n", drive, disc);
  HRESULT loaded = BO_OK;
  if (TakeInsertAnswer(letter, answers, &loaded)) return loaded;
  if (!isatty(STDIN_FILENO)) return BO_E_CANCELLED;
  for (;;) {
    std::string line;
    const bool more =
        ReadAnswerLine(std::string("Insert a blank medium into ") + drive + ": and answer blank, an image file, or cancel: ",
                       &line);
    if (!more || line == "cancel") return BO_E_CANCELLED;
    if (line.empty()) continue;
    if (LoadAnswer(letter, line) == BO_OK) return BO_OK;
  }
}

HRESULT AskForMedium(char16_t letter, const std::string& prompt, MediumAnswers* answers) {
  HRESULT loaded = BO_OK;
  if (TakeInsertAnswer(letter, answers, &loaded)) return loaded;
  if (!isatty(STDIN_FILENO)) return BO_E_CANCELLED;
  for (;;) {
    std::string line;
    if (!ReadAnswerLine(prompt, &line) || line == "cancel") return BO_E_CANCELLED;
    if (line == "retry") return BO_OK;
    if (line.empty()) continue;
    if (LoadAnswer(letter, line) == BO_OK) return BO_OK;
  }
}

HRESULT NextMediumAnswer::QueryCallback(IBoUnknown*, IAttributeContainer* query) {
  if (!query || query->GetLong(AttrQueryType) != kDataLayoutQueryType ||
      query->GetLong(AttrCallbackSubtype) != kQueryNextMedium)
    return BO_E_NOTHANDLED;
  const ULONG disc = query->GetLong(AttrCallbackValue);
  asked = disc;
  const char drive = static_cast<char>(letter);
  if (const HRESULT refused = query->GetLong(AttrCallbackExtra); refused != BO_OK) {
    std::fprintf(stderr, "tallowmere: %c: the medium in the tray cannot take disc %u: 0x%08X %s\n", drive, disc,
                 static_cast<unsigned>(refused), ErrorTextFor(refused).c_str());
  } else {
    if (isatty(STDOUT_FILENO)) std::printf("\n");  // below the progress bar
    if (printMedium) printMedium(letter);
  }
  return ShelveAndAskForBlank(letter, disc, answers) == BO_OK ? BO_OK : BO_E_CANCELLED;
}

HRESULT ShelveAndAskForBlank(char16_t letter, ULONG disc, MediumAnswers* answers) {
  std::string shelved;
  plat::EjectMedium(letter, &shelved);
  if (!shelved.empty()) std::printf("%c: disc %u is on the shelf: %s\n", static_cast<char>(letter), disc - 1, shelved.c_str());
  std::fflush(stdout);
  return AskForBlankMedium(letter, disc, answers);
}

ScopedNextMediumAnswer::~ScopedNextMediumAnswer() {
  if (m_registration) m_registration->UnregisterCallback(IQueryCallback::kIid, m_answer.Get());
}

HRESULT ScopedNextMediumAnswer::Register(IBoUnknown* layout, char16_t letter, MediumAnswers* answers,
                                         void (*printMedium)(char16_t)) {
  if (HRESULT hr = MakeObject(m_answer.Put()); hr != BO_OK) return hr;
  m_answer->letter = letter;
  m_answer->answers = answers;
  m_answer->printMedium = printMedium;
  if (m_registration.QueryFrom(layout) == BO_OK) m_registration->RegisterCallback(IQueryCallback::kIid, m_answer.Get());
  return BO_OK;
}

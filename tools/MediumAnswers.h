#pragma once
// The client's answers to the questions for media (insert a blank medium): the --insert
// answers per drive letter in the order given, else the person at the terminal, else
// "cancel". Shared by the commands that write discs.
#include <atomic>
#include <deque>
#include <map>
#include <string>

#include "platform/Types.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"
#include "runtime/QueryCallback.h"

// Answers to the questions for media, per drive letter, in the order given (--insert).
struct MediumAnswers {
  std::map<char16_t, std::deque<std::string>> byLetter;
};

// "L=blank" or "L=IMAGE" into answers; false for another form.
bool ParseInsert(const std::string& text, MediumAnswers* answers);
// Puts the answer into the recorder: "blank" loads a blank medium, anything else is an image;
// BO_E_NOTREADY (with the reason on standard error) when it cannot be loaded.
HRESULT LoadAnswer(char16_t letter, const std::string& answer);
// Asks for a blank medium in the recorder, for disc number disc: the next --insert answer
// for the letter, else the person at the terminal, else the question is answered "cancel"
// (BO_E_CANCELLED); cancelled at once after Ctrl-C (InterruptScope).
HRESULT AskForBlankMedium(char16_t letter, ULONG disc, MediumAnswers* answers);
// Between discs: the written disc in the recorder goes to its shelf (said on standard output as
// disc number disc - 1), then a blank medium is asked for disc number disc (AskForBlankMedium).
HRESULT ShelveAndAskForBlank(char16_t letter, ULONG disc, MediumAnswers* answers);
// Asks for a medium in the drive: the next --insert answer for the letter is loaded, else the
// person at the terminal is shown prompt and answers blank, an image file, "retry" (the drive
// is checked again: a disc put in by hand) or "cancel"; without a terminal, "cancel"
// (BO_E_CANCELLED). BO_OK once a medium is loaded or a retry is asked for.
HRESULT AskForMedium(char16_t letter, const std::string& prompt, MediumAnswers* answers);

// Answers the layout's question for the next disc's medium while it writes its discs itself:
// the written disc goes to the recorder's shelf, then a blank medium is asked for (the
// --insert answers, the terminal, else cancel). Other queries are not handled here.
class NextMediumAnswer : public CObject<NextMediumAnswer, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"NextMediumAnswer";
  char16_t letter = 0;
  MediumAnswers* answers = nullptr;              // not owned; used only on the layout's thread while it writes
  void (*printMedium)(char16_t) = nullptr;       // shows the written medium before it is shelved
  std::atomic<ULONG> asked{0};                   // the disc asked for last (0: none yet)

  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override;
};

// A NextMediumAnswer registered as a query client of layout for as long as this lives.
class ScopedNextMediumAnswer {
 public:
  ScopedNextMediumAnswer() = default;
  ScopedNextMediumAnswer(const ScopedNextMediumAnswer&) = delete;
  ScopedNextMediumAnswer& operator=(const ScopedNextMediumAnswer&) = delete;
  ~ScopedNextMediumAnswer();
  HRESULT Register(IBoUnknown* layout, char16_t letter, MediumAnswers* answers, void (*printMedium)(char16_t) = nullptr);
  // The disc asked for last (0: none yet).
  ULONG Asked() const { return m_answer ? m_answer->asked.load() : 0; }

 private:
  InterfacePtr<NextMediumAnswer> m_answer;
  InterfacePtr<ICallbackRegistration> m_registration;
};

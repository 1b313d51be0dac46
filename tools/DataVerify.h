#pragma once
// The client's side of a disc verification through the data layout's verifier
// (IDataLayoutVerify): set up before the write, run after it on a thread of its own while the
// client shows its progress; Ctrl-C cancels it.
#include <deque>
#include <map>
#include <string>

#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"

// "R" or "R:" as the drive letter (upper case); 0 for anything else.
char16_t ParseDriveLetterText(const std::string& text);

// "L=ANSWER" into the letter and the answer; false for another form.
bool ParseInsertAnswer(const std::string& text, char16_t* letter, std::string* answer);

// Answers to the verifier's request for the written disc, per drive letter, in order: an image
// file or the name of a disc on the recorder's shelf ("NN" or "NN-label"); without one left,
// the person at the terminal; without a terminal, "cancel".
using DiscAnswers = std::map<char16_t, std::deque<std::string>>;

// Asks for the disc labelled label in letter's recorder: the next answer for the letter, else
// the terminal; true once one is loaded, false for "cancel" or without a terminal.
bool AskForDisc(char16_t letter, const std::string& label, DiscAnswers* answers);

class ClientVerification {
 public:
  // The answers for the disc requests of Run; not owned, kept while Run runs.
  void SetDiscAnswers(DiscAnswers* answers) { m_answers = answers; }
  // SetupVerify of project (null: the layout's own engine project) on a progress of its own.
  HRESULT Setup(IDataLayout* layout, ILayoutProject* project);
  // Verifies, then prints one line per failure (code, text, path) and a summary. BO_OK when
  // every file matched, else the verification's failure.
  HRESULT Run(ILayoutProject* project);

 private:
  InterfacePtr<IDataLayout> m_layout;
  InterfacePtr<IDataLayoutVerify> m_verify;
  InterfacePtr<IProgress> m_progress;
  DiscAnswers* m_answers = nullptr;  // not owned
};

// Setup and Run over the project (null: the layout's own engine project), with the disc in
// letter's drive; the client's exit code.
int RunLayoutVerification(IDataLayout* layout, ILayoutProject* project, char16_t letter, DiscAnswers* answers);

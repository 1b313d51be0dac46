#pragma once
// The client's side of a disc verification through the data layout's verifier
// (IDataLayoutVerify): set up before the write, run after it on a thread of its own while the
// client shows its progress; Ctrl-C cancels it.
#include <string>

#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"

// "R" or "R:" as the drive letter (upper case); 0 for anything else.
char16_t ParseDriveLetterText(const std::string& text);

class ClientVerification {
 public:
  // SetupVerify of project (null: the layout's own engine project) on a progress of its own.
  HRESULT Setup(IDataLayout* layout, ILayoutProject* project);
  // Verifies, then prints one line per failure (code, text, path) and a summary. BO_OK when
  // every file matched, else the verification's failure.
  HRESULT Run(ILayoutProject* project);

 private:
  InterfacePtr<IDataLayoutVerify> m_verify;
  InterfacePtr<IProgress> m_progress;
};

// Setup and Run over the project (null: the layout's own engine project), with the disc in
// letter's drive; the client's exit code.
int RunLayoutVerification(IDataLayout* layout, ILayoutProject* project, char16_t letter);

#pragma once
// Commands of the client. A command file registers its commands at start-up:
//
//   static const CommandRegistrar kDrive{{"drive", "Virtual recorders and drive letters",
//       "usage: tallowmere drive list [--toc] | add LETTER --medium TYPE [--folder DIR] | ...",
//       &RunDrive}};
//
// run receives the arguments after the command name. It returns the process exit code.
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

struct Command {
  const char* name;
  const char* summary;  // one line for "tallowmere --help"
  const char* help;     // full text for "tallowmere NAME --help"
  int (*run)(const std::vector<std::string>& args);
};

void RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command) { RegisterCommand(command); }
};

// A sub-command of a command ("audio encode"), in a file of its own: the command hands its
// arguments after the sub-command's name to run, and its --help ends with the sub-commands' helps.
struct Subcommand {
  const char* command;  // "audio"
  const char* name;     // "encode"
  const char* help;
  int (*run)(const std::vector<std::string>& args);
};
void RegisterSubcommand(const Subcommand& subcommand);
// The sub-command name of command, or null.
const Subcommand* FindSubcommand(std::string_view command, std::string_view name);
// The helps of command's sub-commands, one after the other.
std::string SubcommandHelp(std::string_view command);
struct SubcommandRegistrar {
  explicit SubcommandRegistrar(const Subcommand& subcommand) { RegisterSubcommand(subcommand); }
};

struct IProgress;

// While it lives, Ctrl-C (SIGINT) sets Interrupted() instead of ending the client; the earlier
// handling comes back when it goes.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  static bool Interrupted();

 private:
  struct sigaction m_previous {};
};

// Waits for a posted operation of the library; Ctrl-C (within an InterruptScope) asks it to
// cancel once. The operation's final status.
HRESULT WaitForOperation(IProgress* progress);

// WaitForOperation for work that can take seconds without a length to show (a load, a
// prepare): on a terminal, standard error shows label, the step the progress object names in
// ATTR_CURRENT_PROGRESS_PHASE (phaseText's words for it; null or an empty answer: "working"),
// the share its current entry has done and the seconds since the wait began, rewritten in
// place, then once more with "done" or "stopped" when the operation ends. Quiet when standard
// error is no terminal, as the other progress of the client is on a pipe.
HRESULT WaitWithStatusLine(IProgress* progress, const std::string& label, std::string (*phaseText)(ULONG phase));

// True when args hold "--help" or "-h".
bool WantsHelp(const std::vector<std::string>& args);
// The error-text service's text of a code; empty when it has none.
std::string ErrorTextFor(HRESULT code);
// Prints "tallowmere: <what>: 0x%08X <text>" to standard error and returns 1. The text comes
// from the error-text service when it is available.
int ReportFailure(const std::string& what, HRESULT code);
// Prints each settings file that cannot be read whole, with its first bad line, to standard
// error; returns how many there are. Such a file is never written, so commands that change
// settings fail until the person mends it.
int ReportDamagedSettings();
// A path the library keeps in Windows form ("Z:\\..."), as the host path a person knows;
// the text itself when no drive maps it.
std::string HostPathText(std::u16string_view windowsPath);
// Prints a usage error and the command's help to standard error; returns 2.
int UsageError(const Command& command, const std::string& message);
// The same for a subcommand registered under command: its own help follows the message.
int SubcommandUsageError(std::string_view command, std::string_view name, const std::string& message);

// Progress on long work: a bar on a terminal, plain lines otherwise.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(std::string label);
  ~ProgressPrinter();
  void Update(uint64_t done, uint64_t total);
  void Finish();

 private:
  std::string m_label;
  bool m_tty;
  int m_lastPercent = -1;
  int m_lastPrinted = -1;  // the last tenth printed as a plain line
  bool m_finished = false;
};

/*
 * Holds what the client's commands share: the tables of commands and sub-commands, waiting for
 * operations of the library, progress output, and messages with their exit codes. The registrars
 * of the command files fill both tables at start-up, and lookups read them afterwards. An
 * InterruptScope turns Ctrl-C into a flag that the two wait functions poll; they pass it on as one
 * Abort and go on waiting for the final status. Failures end in exit code 1, usage errors in 2.
 */
#include "Command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "engine/EngineProgress.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// A local static is built on the first call, so a registrar in another file can add its command
// before this file's own globals are set up.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

std::vector<Subcommand>& Subcommands() {
  static std::vector<Subcommand> subcommands;
  return subcommands;
}

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

}  // namespace

void RegisterSubcommand(const Subcommand& subcommand) { Subcommands().push_back(subcommand); }

// The pointer leads into the table and holds only until the next RegisterSubcommand, which may
// move the entries. When a pair is registered twice, the first one wins.
const Subcommand* FindSubcommand(std::string_view command, std::string_view name) {
  for (const Subcommand& s : Subcommands()) {
    if (command == s.command && name == s.name) return &s;
  }
  return nullptr;
}

std::string SubcommandHelp(std::string_view command) {
  std::string help;
  for (const Subcommand& s : Subcommands()) {
    if (command == s.command) help += std::string("\n") + s.help;
  }
  return help;
}

InterruptScope::InterruptScope() {
  // Cleared before the handler goes in: an old Ctrl-C must not cancel the new work, and clearing
  // afterwards could lose one that has just come.
  g_interrupted = false;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigaction(SIGINT, &action, &m_previous);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &m_previous, nullptr);
}

bool InterruptScope::Interrupted() { return g_interrupted; }

HRESULT WaitForOperation(IProgress* progress) {
  bool aborted = false;
  for (;;) {
    HRESULT status = progress->GetStatus(200);
    if (status != BO_S_RUNNING) return status;
    // Abort only asks: the loop goes on until the operation itself reports an end, and aborted
    // keeps later rounds from asking again.
    if (InterruptScope::Interrupted() && !aborted) {
      progress->Abort();
      aborted = true;
    }
  }
}

namespace {

// "label: step NN% (Ns)", the share from the current partial-progress entry when it has a length.
std::string StatusLine(IProgress* progress, const std::string& label, std::string (*phaseText)(ULONG),
                       uint64_t seconds) {
  std::string step = phaseText ? phaseText(progress->GetLong(ATTR_CURRENT_PROGRESS_PHASE)) : std::string();
  if (step.empty()) step = "working";
  std::string line = label + ": " + step;
  InterfacePtr<IAttributeContainer> entry;
  if (progress->GetPartialProgress(progress->GetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION), entry.Put()) ==
          BO_OK &&
      entry) {
    const uint64_t length = entry->GetLong(ATTR_LENGTH_IN_BLOCKS);
    // Clamped to the length, so the share stops at 100: 150 of 400 blocks gives 37%. Without a
    // length there is no share and no division by zero.
    const uint64_t done = std::min<uint64_t>(entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), length);
    if (length) line += " " + std::to_string(done * 100 / length) + "%";
  }
  return line + " (" + std::to_string(seconds) + " s)";
}

}  // namespace

HRESULT WaitWithStatusLine(IProgress* progress, const std::string& label, std::string (*phaseText)(ULONG)) {
  const bool shown = isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  };
  std::string last;
  bool aborted = false;
  for (;;) {
    const HRESULT status = progress->GetStatus(200);
    if (status != BO_S_RUNNING) {
      if (shown) {
        // Any final status but BO_OK reads "stopped", a failure as well as a cancel.
        std::fprintf(stderr, "\r%s: %s (%llu s)\033[K\n", label.c_str(), status == BO_OK ? "done" : "stopped",
                     static_cast<unsigned long long>(seconds()));
      }
      return status;
    }
    if (shown) {
      const std::string line = StatusLine(progress, label, phaseText, seconds());
      // The carriage return overwrites the old line and the escape sequence clears what a longer
      // one left behind; an unchanged line is not written again.
      if (line != last) std::fprintf(stderr, "\r%s\033[K", line.c_str());
      last = line;
    }
    if (InterruptScope::Interrupted() && !aborted) {
      progress->Abort();
      aborted = true;
    }
  }
}

void RegisterCommand(const Command& command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}


int ReportFailure(const std::string& what, HRESULT code) {
  std::string text = ErrorTextFor(code);
  std::fprintf(stderr, "tallowmere: %s: 0x%08X%s%s\n", what.c_str(), code, text.empty() ? "" : " ", text.c_str());
  // The usual cause on a fresh settings home: the modules were never registered there.
  if (code == BO_E_NOTCREATED) std::fprintf(stderr, "tallowmere: if the modules are not registered, run 'tallowmere register'\n");
  return 1;
}

int ReportDamagedSettings() {
  namespace reg = plat::reg;
  int damaged = 0;
  for (reg::Hive hive : {reg::Hive::ClassesRoot, reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
    auto fault = reg::FindHiveFault(hive);
    if (!fault) continue;
    ++damaged;
    if (fault->line) {
      std::fprintf(stderr, "tallowmere: the settings file %s cannot be read at line %zu; it is left as it is "
                   "until that line is mended or removed\n", fault->file.c_str(), fault->line);
    } else {
      std::fprintf(stderr, "tallowmere: the settings file %s cannot be read; it is left as it is\n",
                   fault->file.c_str());
    }
  }
  return damaged;
}

std::string HostPathText(std::u16string_view windowsPath) {
  if (auto host = plat::ToHostPath(windowsPath)) return *host;
  return plat::Utf16ToUtf8(windowsPath);
}

int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "tallowmere %s: %s\n\n%s\n", command.name, message.c_str(), command.help);
  return 2;
}

int SubcommandUsageError(std::string_view command, std::string_view name, const std::string& message) {
  const Subcommand* sub = FindSubcommand(command, name);
  // A string_view need not end in a null, so its length is passed along with it.
  std::fprintf(stderr, "tallowmere %.*s: %s\n\n%s\n", int(command.size()), command.data(), message.c_str(),
               sub ? sub->help : "");
  return 2;
}

ProgressPrinter::ProgressPrinter(std::string label) : m_label(std::move(label)), m_tty(isatty(STDOUT_FILENO)) {}

ProgressPrinter::~ProgressPrinter() { Finish(); }

void ProgressPrinter::Update(uint64_t done, uint64_t total) {
  int percent = total ? static_cast<int>(done * 100 / total) : 0;
  if (percent > 100) percent = 100;
  if (percent == m_lastPercent) return;
  m_lastPercent = percent;
  if (m_tty) {
    // At 50 percent this is 15 marks and 15 blanks, so the bar keeps its width of 30.
    int filled = percent * 30 / 100;
    std::printf("\r%s [%.*s%*s] %3d%%", m_label.c_str(), filled, "##############################", 30 - filled, "",
                percent);
    std::fflush(stdout);
  } else if (percent / 10 * 10 > m_lastPrinted) {
    // Plain lines at each tenth passed: the polls seldom meet a multiple of ten exactly.
    m_lastPrinted = percent / 10 * 10;
    std::printf("%s: %d%%\n", m_label.c_str(), m_lastPrinted);
  }
}

void ProgressPrinter::Finish() {
  if (m_finished) return;
  m_finished = true;
  // Only a drawn bar leaves the cursor inside a line. m_finished lets the destructor follow an
  // explicit call without a second line break.
  if (m_tty && m_lastPercent >= 0) std::printf("\n");
}

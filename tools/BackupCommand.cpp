// "tallowmere backup forget-password NAME": removes the stored password of a backup through
// the library's manager, as any client removes it. A password never comes from an argument.
#include <cstdio>

#include "Command.h"
#include "platform/Text.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ManagerInterface.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

int RunBackup(const std::vector<std::string>& args);

const Command kBackupCommand{"backup", "Backups: stored passwords",
                             "usage: tallowmere backup forget-password NAME\n"
                             "\n"
                             "  forget-password NAME   remove the stored password of the backup NAME, so that\n"
                             "                         its next session asks for one; prints forgotten NAME\n"
                             "                         (also when none was stored)",
                             &RunBackup};
const CommandRegistrar kBackup{kBackupCommand};

int RunForgetPassword(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1].empty() || args[1].starts_with("-"))
    return UsageError(kBackupCommand, "expected: forget-password NAME");
  const std::string& name = args[1];
  InterfacePtr<IManager> manager;
  if (HRESULT hr = BoCreate<IManager>(CLSID_Manager, manager.Put()); hr != BO_OK)
    return ReportFailure("cannot create the manager", hr);
  if (HRESULT hr = manager->RemoveBackupPassword(plat::Utf8ToUtf16(name).c_str()); hr != BO_OK)
    return ReportFailure("cannot forget the password of " + name, hr);
  std::printf("forgotten %s\n", name.c_str());
  return 0;
}

int RunBackup(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", kBackupCommand.help);
    return 0;
  }
  if (!args.empty() && args[0] == "forget-password") return RunForgetPassword(args);
  return UsageError(kBackupCommand, args.empty() ? "missing subcommand" : "expected: forget-password");
}

}  // namespace

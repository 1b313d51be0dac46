// tallowmere: the command-line client of the library. It drives the library only through its
// exported class factory and the registry, like any client program.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"

namespace {

void PrintHelp() {
  std::printf("usage: tallowmere COMMAND [ARGS...]\n\ncommands:\n");
  for (const Command& c : Commands()) std::printf("  %-12s %s\n", c.name, c.summary);
  std::printf("\n'tallowmere COMMAND --help' explains a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintHelp();
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& c : Commands()) {
    if (c.name == std::string(argv[1])) {
      if (WantsHelp(args)) {
        std::printf("%s%s\n", c.help, SubcommandHelp(c.name).c_str());
        return 0;
      }
      return c.run(args);
    }
  }
  std::fprintf(stderr, "tallowmere: unknown command '%s'\n\n", argv[1]);
  PrintHelp();
  return 2;
}

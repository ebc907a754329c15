// narrafon-cli: the core without a window.
//   call COMMAND [JSON|-]   run one command exactly as the page would
//   serve [--port N]        host the page and the bridge on 127.0.0.1
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "call") return narrafon::cli_call(args);
  if (!args.empty() && args[0] == "serve") return narrafon::cli_serve(args);
  std::cerr << "usage: narrafon-cli call COMMAND [JSON|-]\n"
               "       narrafon-cli serve [--port N]\n";
  return 2;
}

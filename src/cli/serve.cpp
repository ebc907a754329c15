#include <iostream>

#include "cli/cli.hpp"

namespace narrafon {
// Replaced by the browser host.
int cli_serve(const std::vector<std::string>&) {
  std::cerr << "serve is not available yet\n";
  return 2;
}
}  // namespace narrafon

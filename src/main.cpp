// narrafon: the desktop program. It takes no options.
#include "shell/gtk/desktop.hpp"

int main() { return narrafon::shell::run(); }

#pragma once

namespace corvan {

// The help text of the prompt's "?" and "help", as the console has always printed it: some of
// its lines name commands and switches that no longer exist, and each command does what its
// own code says.
extern const char kConsoleHelpText[];

}  // namespace corvan

// The application's entry: assembles the services and runs until asked to stop.
#pragma once

namespace tervo {

// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace tervo

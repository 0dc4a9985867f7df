#pragma once
// The program: start-up steps shared by every sub-command, then dispatch.

namespace dbpg::cmd {

// Returns the exit status.
int Main(int argc, char** argv);

}  // namespace dbpg::cmd

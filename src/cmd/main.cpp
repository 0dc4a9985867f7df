/*
 * Hands the command line to the application's Main and returns its result as the exit status.
 */
#include "cmd/app.hpp"

int main(int argc, char** argv) { return dbpg::cmd::Main(argc, argv); }

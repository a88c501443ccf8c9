#pragma once
// The subcommands of the qorva command line, one file each. Every subcommand gets the
// arguments from its own name on (argv[0] is the subcommand) and returns the exit code.

int sendCommand(int argc, char** argv);

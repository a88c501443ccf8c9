#pragma once
// The subcommands of the qorva command line, one file each. Every subcommand gets the
// arguments from its own name on (argv[0] is the subcommand) and returns the exit code.

int sendCommand(int argc, char** argv);
int makeDesignCommand(int argc, char** argv);
int inspectCommand(int argc, char** argv);
int makeDocumentCommand(int argc, char** argv);
int convertCommand(int argc, char** argv);
int renderCommand(int argc, char** argv);
int makeSampleCommand(int argc, char** argv);
int serveCommand(int argc, char** argv);

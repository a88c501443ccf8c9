#pragma once
// The kinds of file qorva inspect describes, each printing on stdout and returning the exit
// code (0 when the file reads, 1 when it does not).
#include <QString>

class CommandLine;

int inspectDesign(const CommandLine& cli, const QString& path, bool json);
// imagesDir and overlayPath are empty when not asked for.
int inspectDocument(const CommandLine& cli, const QString& path, bool json, const QString& imagesDir,
                    const QString& overlayPath);

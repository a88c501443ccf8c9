#pragma once
// The job runner: turns one request into one output picture.
#include <QStringList>

// Runs one request to its end; drops it silently at the first failure. jobSettings is
// the request window's own copy of the eight settings read from "sim.ini".
void runRequest(const QStringList& fields, QStringList jobSettings);

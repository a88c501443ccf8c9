#pragma once
// Start-up shared by the service and the command line: the environment fixed before the
// toolkit or the parallel runtime reads it, and the one handler through which every toolkit
// and library message passes, dropped unless asked for. Nothing a library says reaches the
// screen on its own, so the service stays silent on its request path and a script sees
// only what the command line itself prints.
#include <QString>

enum class ProcessFront {
    service,     // qorva-sim: a window, on whatever display platform the user chose
    commandLine, // qorva: never needs a display, so without a platform it draws offscreen
};

// Call first in main, before any toolkit object or parallel loop exists:
// - idle OpenMP workers sleep unless OMP_WAIT_POLICY is set. The runtime reads its settings
//   when it is loaded, before main, so on Linux the process starts itself once more with
//   the setting in its environment (nothing has run yet; when that fails it carries on);
// - an empty QT_QPA_PLATFORM counts as unset (the toolkit would abort on it), and the
//   command line uses "offscreen" when none is set;
// - without XDG_RUNTIME_DIR a private runtime folder (mode 0700, ours) is made in the
//   temporary folder and named there, so the toolkit has no reason to warn;
// - the message handler is installed, quiet.
void prepareProcess(int argc, char** argv, ProcessFront front);

// Whether toolkit and library messages are printed (on stderr, with the program's name)
// or dropped. Dropped until this is called with true.
void showLibraryMessages(bool shown);
bool libraryMessagesShown();

// True when argv holds `flag` before any "--": lets the process show messages from the very
// start, before its options are parsed.
bool hasEarlyFlag(int argc, char** argv, const char* flag);

// The private runtime folder made when XDG_RUNTIME_DIR is unset, for uid: the temporary
// folder's "qorva-runtime-" + uid. Empty when it cannot be made ours alone.
QString privateRuntimeFolder();

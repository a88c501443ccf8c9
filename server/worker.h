#pragma once
// The worker side of the server: one process that runs one task at a time, with its own
// warm cache, reading tasks from one pipe and answering on another.
#include "server/worker_wire.h"

#include <QString>

// Task headers (the server's side builds them, the worker reads them):
//   {"kind": "render", "document": path, "designFolder": folder, "items": ["FILE;DPI;LAYER;GRIDS", ...],
//    "width": n, "height": n, "format": "jpeg" | "png", "quality": 1..100}
//   {"kind": "describe", "document": path}
//   {"kind": "thumbnail", "design": path, "size": n}
// A reply's header is {"status": HTTP status, "reason": text, "contentType": type,
// "cacheHit": whether the document came from the cache (or, for a task without one,
// whether anything did), "cacheHits": the cache's hits during the task};
// its payload is the answer's body.
namespace WorkerTask {
inline const char render[] = "render";
inline const char describe[] = "describe";
inline const char thumbnail[] = "thumbnail";
} // namespace WorkerTask

// Runs one task; `scratchFolder` (ending in "/") is the worker's own folder for the output
// file that the job writes before its bytes are sent. Test hooks ("testCrash",
// "testDelayMs" in a render task) are honoured only when `testHooks` is set.
WorkerWire::Message runWorkerTask(const QJsonObject& task, const QString& scratchFolder, bool testHooks);

// The worker's loop: a task from inFd, its reply to outFd, until inFd closes. The document
// cache is bounded to cacheMegabytes (-1 leaves the cache's own default). Exit code 0 at the
// end of the tasks, 1 when the scratch folder cannot be made or a reply cannot be written.
int runWorkerLoop(int inFd, int outFd, int cacheMegabytes = -1);

// The environment variable that turns the test hooks on, in the server and its workers.
inline const char testHooksVariable[] = "QORVA_SERVE_TEST_HOOKS";

/*
 * Serves renders, descriptions, thumbnails and listings over HTTP and leaves the picture work to a
 * pool of workers. A request is stamped by the pre-routing hook, passes the token check, has its
 * names checked against the configured folders, and goes to the pool as a JSON task whose ending
 * becomes the answer. The logger then counts it and writes its access line from a note kept per
 * thread. Callers start the server first, then run it, which blocks until another thread stops it.
 */
#include "server/render_server.h"

#include "app/job_runner.h"
#include "server/access_log.h"
#include "server/folder_listing.h"
#include "server/metrics.h"
#include "server/render_request.h"
#include "server/worker.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a handler learned about its request, for the access log written after the answer.
// httplib runs a request's routing, handler and logger on one thread.
struct RequestNote {
    // The steady clock measures the duration, since a change of the wall clock cannot disturb it;
    // arrival keeps the wall time for the log.
    Clock::time_point start;
    QDateTime arrival;
    QString document;
    bool cacheHit = false;
};
// A thread serves many requests in turn, so the pre-routing hook must reset this for each one, or
// a document name from an earlier request would show up in the next log line.
thread_local RequestNote note;

void setJson(httplib::Response& res, const QJsonObject& object)
{
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// Answers with the status and a body such as {"error":"not found","reason":"no such path"}. It
// does not end the handler, so a caller returns right after it.
void fail(httplib::Response& res, int status, const char* error, const QString& reason)
{
    res.status = status;
    setJson(res,
            QJsonObject{{QStringLiteral("error"), QLatin1String(error)}, {QStringLiteral("reason"), reason}});
}

// The short error word of a status, for answers whose body the library left empty.
const char* errorWord(int status)
{
    switch (status) {
    case 400:
        return "bad request";
    case 401:
        return "unauthorized";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "payload too large";
    case 422:
        return "unprocessable";
    case 500:
        return "internal error";
    case 503:
        return "unavailable";
    case 504:
        return "timeout";
    }
    return "error";
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Comparing a secret takes the same time wherever the first difference is.
bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of all byte pairs and looks at them only at the end. An early
    // exit from the loop would let the time tell how much of the secret matched.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

const char* contentTypeOf(const QString& path)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    };
    // The whole ending is compared, so the entry for .js does not catch a .json file, and the
    // order of the table does not matter.
    for (const auto& [suffix, type] : types) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return type;
    }
    return "application/octet-stream";
}

} // namespace

struct RenderServer::Impl {
    // The pool is built from the member options, not from the parameter, which has been moved from
    // by then. That works because options is declared before pool; keep that order.
    explicit Impl(ServerOptions o) : options(std::move(o)), pool(options.pool) {}

    bool authorized(const httplib::Request& req) const
    {
        // Without a configured token every request passes. Otherwise the header must equal "Bearer
        // " and the token exactly; a missing header reads as empty and fails.
        if (options.token.isEmpty())
            return true;
        return sameSecret(req.get_header_value("Authorization"), "Bearer " + options.token.toStdString());
    }

    // Checks a name from a request against its folder; false with the answer made.
    bool checkName(httplib::Response& res, const QString& folder, const QString& name, const char* what,
                   const char* suffix = nullptr)
    {
        // This test comes before any look at the disk, so a name that leads outside the folder
        // gets the same 400 whether or not something exists there.
        if (name.isEmpty() || !staysInsideFolder(name)) {
            fail(res, 400, "bad request",
                 QStringLiteral("%1 '%2' leaves the %1 folder").arg(QLatin1String(what), name));
            return false;
        }
        if (suffix && !name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            fail(res, 400, "bad request",
                 QStringLiteral("%1 '%2' does not end in %3")
                     .arg(QLatin1String(what), name, QLatin1String(suffix)));
            return false;
        }
        // Folder and name are joined as they are, so the configured folder has to end in a
        // separator: "docs/" and "a.qlw" give "docs/a.qlw".
        if (!QFileInfo(folder + name).isFile()) {
            fail(res, 404, "not found", QStringLiteral("no %1 '%2'").arg(QLatin1String(what), name));
            return false;
        }
        return true;
    }

    // A worker's reason names files by their full paths; a client knows them by their names
    // in the folders and has no business learning where the folders are.
    QString withoutFolders(QString reason) const
    {
        // With the document folder "/srv/docs/", a reason naming "/srv/docs/a.qlw" reaches the
        // client as "a.qlw".
        return reason.replace(options.documentFolder, QString()).replace(options.designFolder, QString());
    }

    // Hands a task to the pool and turns its ending into the answer.
    void runTask(httplib::Response& res, const QJsonObject& task)
    {
        // Holds this HTTP thread until the pool has a result. Every kind but replied is answered
        // inside the switch; only a reply from a worker goes on below it.
        const PoolResult result = pool.run(task);
        switch (result.kind) {
        case PoolResult::Kind::queueFull:
            res.set_header("Retry-After", "1");
            fail(res, 503, "unavailable", QStringLiteral("every worker is busy and the queue is full"));
            return;
        case PoolResult::Kind::stopping:
            res.set_header("Retry-After", "1");
            fail(res, 503, "unavailable", QStringLiteral("the server is stopping"));
            return;
        case PoolResult::Kind::crashed:
            fail(res, 500, "internal error", QStringLiteral("the render failed: %1").arg(result.reason));
            return;
        case PoolResult::Kind::timedOut:
            fail(res, 504, "timeout", result.reason);
            return;
        case PoolResult::Kind::replied:
            break;
        }
        const QJsonObject& header = result.reply.header;
        // Hits are counted before the status is looked at, so a task that failed after using a
        // cache still adds its hits to the metric.
        metrics.addCacheHits(std::int64_t(header.value(QStringLiteral("cacheHits")).toDouble()));
        note.cacheHit = header.value(QStringLiteral("cacheHit")).toBool();
        // A reply without a numeric status counts as a 500. Any status other than 200 that a
        // worker sends is passed on to the client, with the matching error word.
        const int status = header.value(QStringLiteral("status")).toInt(500);
        if (status != 200) {
            fail(res, status, errorWord(status),
                 withoutFolders(header.value(QStringLiteral("reason")).toString()));
            return;
        }
        res.status = 200;
        res.set_content(result.reply.payload.toStdString(),
                        header.value(QStringLiteral("contentType")).toString().toStdString().c_str());
    }

    void render(const httplib::Request& req, httplib::Response& res)
    {
        RenderRequest request;
        QString reason;
        if (!parseRenderRequest(QByteArray::fromStdString(req.body), request, reason))
            return fail(res, 400, "bad request", reason);
        // Noted before the name is checked, so that the log line of a refused request shows which
        // document it asked for. A body that fails to parse leaves the note empty.
        note.document = request.document;
        if (!checkName(res, options.documentFolder, request.document, "document", ".qlw"))
            return;
        // All designs are checked before a task is made, so a missing file is answered with 404
        // here and takes no worker's time.
        for (const QString& file : request.designFiles) {
            if (!checkName(res, options.designFolder, file, "design"))
                return;
        }
        // The document travels as a full path, while the items keep their relative file names,
        // with the design folder sent beside them.
        QJsonObject task{
            {QStringLiteral("kind"), QLatin1String(WorkerTask::render)},
            {QStringLiteral("document"), options.documentFolder + request.document},
            {QStringLiteral("designFolder"), options.designFolder},
            {QStringLiteral("items"), QJsonArray::fromStringList(request.designItems)},
            {QStringLiteral("width"), request.width},
            {QStringLiteral("height"), request.height},
            {QStringLiteral("format"), request.png ? QStringLiteral("png") : QStringLiteral("jpeg")},
            {QStringLiteral("quality"), request.quality},
        };
        // Without the option the hook fields never enter the task, whatever the body asked for.
        if (options.testHooks) {
            task.insert(QStringLiteral("testCrash"), request.testCrash);
            task.insert(QStringLiteral("testDelayMs"), request.testDelayMs);
        }
        runTask(res, task);
    }

    void describe(const httplib::Request& req, httplib::Response& res)
    {
        // The pattern's group also matches slashes, so /v1/documents/sub/a.qlw gives "sub/a.qlw",
        // the form in which the listing names files of subfolders.
        const QString name = fromUtf8(req.matches[1].str());
        note.document = name;
        if (!checkName(res, options.documentFolder, name, "document", ".qlw"))
            return;
        runTask(res, QJsonObject{{QStringLiteral("kind"), QLatin1String(WorkerTask::describe)},
                                 {QStringLiteral("document"), options.documentFolder + name}});
    }

    void thumbnail(const httplib::Request& req, httplib::Response& res)
    {
        const QString name = fromUtf8(req.matches[1].str());
        int size = 96;
        if (req.has_param("size")) {
            bool isInteger = false;
            // Base 10 is fixed, so "0x40" is refused rather than read as hexadecimal. An empty or
            // overflowing value clears the flag too and gets the 400.
            size = fromUtf8(req.get_param_value("size")).toInt(&isInteger, 10);
            if (!isInteger || size < 1 || size > 1024)
                return fail(res, 400, "bad request",
                            QStringLiteral("size must be an integer from 1 to 1024"));
        }
        if (!checkName(res, options.designFolder, name, "design"))
            return;
        runTask(res, QJsonObject{{QStringLiteral("kind"), QLatin1String(WorkerTask::thumbnail)},
                                 {QStringLiteral("design"), options.designFolder + name},
                                 {QStringLiteral("size"), size}});
    }

    // The page's files, from the resources of the web folder when the program has them.
    void page(const httplib::Request& req, httplib::Response& res)
    {
        // Drops the leading slash: "/app.js" becomes "app.js", and "/" becomes empty and then the
        // index page.
        QString path = fromUtf8(req.path).mid(1);
        if (path.isEmpty())
            path = QStringLiteral("index.html");
        QFile file(QStringLiteral(":/web/") + path);
        // The catch-all route also receives GET requests under /v1/ that no other route took, such
        // as GET /v1/render. They get the JSON 404 here and never a page file. The file is opened
        // last, only when both name tests have passed.
        if (path.startsWith(QLatin1String("v1/")) || !staysInsideFolder(path) ||
            !file.open(QIODevice::ReadOnly))
            return fail(res, 404, "not found", QStringLiteral("no such path"));
        res.set_content(file.readAll().toStdString(), contentTypeOf(path));
    }

    void installRoutes()
    {
        using httplib::Request;
        using httplib::Response;
        // Every answer but the health probe's and the page's wants the token when one is set.
        auto guarded = [this](void (Impl::*handler)(const Request&, Response&)) {
            // Wraps a member handler so that it runs only after the token check. The routes keep
            // this pointer to the Impl, which therefore has to stay alive and in place as long as
            // http does; the server holds it through a unique_ptr.
            return [this, handler](const Request& req, Response& res) {
                if (!authorized(req)) {
                    res.set_header("WWW-Authenticate", "Bearer");
                    return fail(res, 401, "unauthorized", QStringLiteral("a valid bearer token is needed"));
                }
                (this->*handler)(req, res);
            };
        };
        // Routes are tried in the order they are added. The page's pattern matches every path, so
        // it has to stay last, or it would hide any GET route added after it.
        http.Get("/healthz", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });
        http.Get("/metrics", guarded(&Impl::metricsPage));
        http.Post("/v1/render", guarded(&Impl::render));
        http.Get("/v1/documents", guarded(&Impl::listDocuments));
        http.Get(R"(/v1/documents/(.+))", guarded(&Impl::describe));
        http.Get("/v1/designs", guarded(&Impl::listDesigns));
        http.Get(R"(/v1/designs/(.+)/thumbnail)", guarded(&Impl::thumbnail));
        http.Get(R"(/.*)", [this](const Request& req, Response& res) { page(req, res); });
    }

    void metricsPage(const httplib::Request&, httplib::Response& res)
    {
        // The gauges are read one after another while the pool works on, so they may differ
        // slightly in moment. The request asking for them is not yet in the counters, since the
        // logger adds it after the answer.
        ServerMetrics::PoolGauges gauges;
        gauges.queueDepth = pool.queueDepth();
        gauges.workers = pool.workerCount();
        gauges.busyWorkers = pool.busyWorkers();
        gauges.workerRestarts = pool.restarts();
        res.set_content(metrics.prometheusText(gauges).toStdString(), "text/plain; version=0.0.4");
    }

    void listDocuments(const httplib::Request&, httplib::Response& res)
    {
        // The folder is walked anew for each request, so files added or removed show up without a
        // restart.
        setJson(res, QJsonObject{{QStringLiteral("documents"),
                                  QJsonArray::fromStringList(
                                      listFolder(options.documentFolder, QStringLiteral(".qlw")))}});
    }

    void listDesigns(const httplib::Request&, httplib::Response& res)
    {
        // No suffix is given, so files of every type are listed, unlike the documents.
        setJson(res, QJsonObject{{QStringLiteral("designs"),
                                  QJsonArray::fromStringList(listFolder(options.designFolder))}});
    }

    void installHooks()
    {
        http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            // Unhandled lets the request go on to the routes; Handled would end it here with no
            // handler run.
            note = RequestNote{Clock::now(), QDateTime::currentDateTimeUtc(), {}, false};
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Answers the library makes itself (no route, a body too large, a malformed request)
        // get the same JSON shape as the server's own.
        http.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
                // A body is already there when a handler answered through fail(), and its more
                // exact reason must not be overwritten.
                if (!res.body.empty())
                    return httplib::Server::HandlerResponse::Unhandled;
                QString reason = QStringLiteral("no such path");
                if (res.status == 413)
                    reason = QStringLiteral("the body is over %1 bytes").arg(maxRequestBodyBytes);
                else if (res.status != 404)
                    reason = QStringLiteral("the request cannot be read");
                fail(res, res.status, errorWord(res.status), reason);
                return httplib::Server::HandlerResponse::Handled;
            }));
        http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            const double seconds = std::chrono::duration<double>(Clock::now() - note.start).count();
            // Counted before the quiet test, so that turning off the log lines does not stop the
            // metrics.
            metrics.recordRequest(res.status, seconds);
            if (options.quiet)
                return;
            AccessRecord record;
            record.time = note.arrival;
            record.method = fromUtf8(req.method);
            record.path = fromUtf8(req.path);
            record.status = res.status;
            record.durationMs = seconds * 1000.0;
            record.document = note.document;
            record.cacheHit = note.cacheHit;
            const QByteArray line = accessLogLine(record);
            // The line goes out in a single call because requests on several threads share stderr;
            // written in pieces, their lines could mix.
            std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
            std::fflush(stderr);
        });
    }

    ServerOptions options;
    WorkerPool pool;
    ServerMetrics metrics;
    httplib::Server http;
    std::atomic<int> listeningSocket{-1};
    int boundPort = 0;
};

RenderServer::RenderServer(ServerOptions options) : impl(std::make_unique<Impl>(std::move(options))) {}

RenderServer::~RenderServer()
{
    // This ends a run() that is still listening, but does not wait for it. The thread in run()
    // must have returned before the object goes, since it still uses the pool after listening
    // ends.
    stop();
}

bool RenderServer::start(QString* reason)
{
    Impl& d = *impl;
    // Hooks, routes and limits are all in place before the port is bound, so the first connection
    // already meets the full setup.
    d.installHooks();
    d.installRoutes();
    d.http.set_payload_max_length(maxRequestBodyBytes);
    d.http.set_keep_alive_max_count(100);
    // A connection holds a thread while it is open, so the pool is larger than the workers
    // and their queue together: a request past those is answered 503 at once instead of
    // waiting unseen for a thread.
    const std::size_t threads =
        std::size_t(std::max(32, d.options.pool.workers + d.options.pool.queueLimit + 16));
    // 16 workers with a queue of 32 give 64 threads; 4 workers with a queue of 8 give 28, which is
    // raised to 32.
    d.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // No SO_REUSEPORT: a second server on a port in use must fail, not share it unseen.
    d.http.set_socket_options([&d](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The library calls this while it binds, so the handle is known by the time the backlog is
        // raised below.
        d.listeningSocket = socket;
    });

    const std::string host = d.options.host.toStdString();
    if (d.options.port == 0) {
        // Port 0 lets the system choose a free port; the one it chose is kept for port() to
        // report.
        d.boundPort = d.http.bind_to_any_port(host);
        if (d.boundPort <= 0) {
            if (reason)
                *reason = QStringLiteral("cannot listen on %1").arg(d.options.host);
            return false;
        }
    } else {
        if (!d.http.bind_to_port(host, d.options.port)) {
            if (reason)
                *reason = QStringLiteral("cannot listen on %1:%2").arg(d.options.host).arg(d.options.port);
            return false;
        }
        d.boundPort = d.options.port;
    }
    // The library listens with a backlog of a handful; a burst of clients should wait in
    // the kernel's queue rather than see their connections refused.
    if (d.listeningSocket >= 0)
        ::listen(d.listeningSocket, SOMAXCONN);
    // The workers start only once the port is held, so a port in use is reported without launching
    // any. Clients that connect meanwhile wait in the backlog until run() accepts them.
    if (!d.pool.start(reason)) {
        d.http.stop();
        return false;
    }
    return true;
}

int RenderServer::port() const
{
    // 0 before start(); after a successful start, the port really in use, also when the options
    // asked for 0.
    return impl->boundPort;
}

void RenderServer::run()
{
    // Blocks until the HTTP server is stopped. The pool is stopped after that, so that handlers
    // still finishing their requests have workers to answer them.
    impl->http.listen_after_bind();
    impl->pool.stop();
}

void RenderServer::stop()
{
    // Ends only the listening; run() then returns from its wait and stops the pool itself. Since
    // run() blocks, this is called from another thread.
    impl->http.stop();
}

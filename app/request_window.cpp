// The request window and its queue.
#include "app/request_window.h"

#include "app/host_link.h"
#include "app/job_runner.h"
#include "app/request_text.h"
#include "app/slots.h"

#include <QIcon>

// Resources of a static library are registered by hand; outside any namespace, as the
// macro requires.
static void initAppResources()
{
    Q_INIT_RESOURCE(app_resources);
}

Simdialog::Simdialog(QWidget* parent, int slot, const QString& iniPath)
    : QWidget(parent), slotNumber(slot), requestHandler(runRequest)
{
    initAppResources();
    setWindowIcon(QIcon(QStringLiteral(":/etc/Icon/11.etc/About.png")));
    const QString company = readCompanyName(iniPath);
    jobSettings = readJobSettings(iniPath);
    setWindowTitle(slotTitle(company, slot));
}

Simdialog::~Simdialog() = default;

bool Simdialog::listen()
{
#ifdef Q_OS_WIN
    return true;
#else
    if (!link) {
        link = new HostLink([this](const QByteArray& message,
                                   HostLink::Completion done) { receiveMessage(message, std::move(done)); },
                            this);
    }
    return link->listen(windowTitle());
#endif
}

void Simdialog::setRequestHandler(RequestHandler handler)
{
    requestHandler = handler ? std::move(handler) : RequestHandler(runRequest);
}

void Simdialog::receiveMessage(const QByteArray& message, Completion done)
{
    requestQueue.push_back(QueuedRequest{requestFields(message), std::move(done)});
    processQueue();
}

void Simdialog::processQueue()
{
    // A job can let events through (and with them the next message); its request then
    // waits here rather than starting inside the running one.
    if (queueRunning)
        return;
    queueRunning = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{queueRunning};
    while (!requestQueue.empty()) {
        QueuedRequest request = std::move(requestQueue.front());
        requestQueue.pop_front();
        requestHandler(request.fields, jobSettings);
        if (request.done)
            request.done();
    }
}

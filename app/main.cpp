// Start-up: settings, the slot claim, the request window and the event loop.
#include "app/document_cache.h"
#include "app/host_link.h"
#include "app/messages.h"
#include "app/request_window.h"
#include "app/settings.h"
#include "app/slots.h"
#include "render/render_pipeline.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    // Before anything else: the environment the toolkit and the parallel runtime read.
    prepareProcess(argc, argv, ProcessFront::service);
    // Toolkit and library messages only on request; the request path itself never prints.
    showLibraryMessages(hasEarlyFlag(argc, argv, "--verbose"));
    settingsFolder(); // fixed before anything else runs, as the overlay relies on it
    QApplication app(argc, argv);
    installRenderPipeline();
    const QString company = readCompanyName(simIniPath());
    setCacheMegabytes(readCacheMegabytes(simIniPath()));
    setKeepWarps(readKeepWarps(simIniPath()));

    // SIGTERM and SIGINT close the socket and end the loop once the running request is done.
    HostLink::stopOnSignals([] { QCoreApplication::quit(); });

    // Two copies started together must not both find the same slot free.
    lockSlotClaims();
    const int slot = claimSlot(company);
    auto window = std::make_unique<Simdialog>(nullptr, slot);
    const bool reachable = window->listen();
    unlockSlotClaims();
    if (!reachable)
        return 1;

    window->resize(375, 230);
    window->show();
    const int code = app.exec();
    window.reset();
    clearCache(); // the cached documents go while the application object still exists
    return code;
}

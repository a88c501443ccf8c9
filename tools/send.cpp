// qorva send: the host's side of one request, for scripts and tests. Exit 0 when the
// service took the request and finished it, 1 when no service answers, 2 on bad usage.
#include "tools/commands.h"

#include "app/host_link.h"
#include "app/settings.h"
#include "app/slots.h"
#include "tools/command_line.h"

#include <QCoreApplication>

#include <cstdio>

// Offers the request to the candidate slots in order and stops at the first one that does not
// report noService. Arguments are checked before anything is sent, so a usage error never reaches
// a service.
int sendCommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CommandLine cli(QStringLiteral("send"), {QStringLiteral("[--company NAME] [--slot N] TEXT")},
                    QStringLiteral("Sends one request text to a running service, as the host does, and waits "
                                   "until it has run."));
    const QCommandLineOption companyOption(
        QStringLiteral("company"),
        QStringLiteral("Company part of the slot titles (default: from sim.ini beside qorva)."),
        QStringLiteral("NAME"));
    const QCommandLineOption slotOption(QStringLiteral("slot"),
                                        QStringLiteral("Slot 0 or 1 (default: the first that answers)."),
                                        QStringLiteral("N"));
    cli.add(companyOption);
    cli.add(slotOption);
    cli.addPositional(QStringLiteral("TEXT"), QStringLiteral("The request text, one argument."));
    if (const auto code = cli.parse())
        return *code;
    if (cli.positional().size() != 1)
        return cli.usageError(QStringLiteral("TEXT is one argument"));
    auto fail = [&](int code, const QString& message) { return cli.fail(code, message); };

    // The settings file is read for the name just when the option is absent; a name given on the
    // command line wins even if it is empty.
    const QString company =
        cli.isSet(companyOption) ? cli.value(companyOption) : readCompanyName(simIniPath());
    QList<int> candidates{0, 1};
    if (cli.isSet(slotOption)) {
        const QString value = cli.value(slotOption);
        // The text is compared as it stands, so "01" or "+1" is refused although toInt would
        // accept both, and the toInt below cannot fail.
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return cli.usageError(QStringLiteral("--slot takes 0 or 1, not '%1'").arg(value));
        candidates = {value.toInt()};
    }

    // The desktop host sends the text with its terminating zero byte; so does this one.
    QByteArray payload = cli.positional().constFirst().toUtf8();
    // QByteArray does not count its own hidden terminator in size(), so the zero has to be
    // appended to be part of the payload: "AB" becomes 3 bytes.
    payload.append('\0');
    // Just noService moves on to the next slot. After lost the request may already have run in
    // part, and offering it to the other slot could run it twice.
    for (const int slot : candidates) {
        const QString title = slotTitle(company, slot);
        switch (sendHostMessage(title, payload)) {
        case SendResult::done:
            return 0;
        case SendResult::lost:
            return fail(1, QStringLiteral("%1 stopped before the request finished").arg(title));
        case SendResult::noService:
            break;
        }
    }
    // Reached when each candidate gave noService; the message names the titles that were tried,
    // one with --slot and two without.
    QStringList titles;
    for (const int slot : candidates)
        titles << slotTitle(company, slot);
    return fail(1, QStringLiteral("no service answers as %1").arg(titles.join(QStringLiteral(" or "))));
}

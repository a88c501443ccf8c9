// qorva send: the host's side of one request, for scripts and tests. Exit 0 when the
// service took the request and finished it, 1 when no service answers, 2 on bad usage.
#include "tools/commands.h"

#include "app/host_link.h"
#include "app/settings.h"
#include "app/slots.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva send: %s\n", qPrintable(message));
    return code;
}

} // namespace

int sendCommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption companyOption(
        QStringLiteral("company"),
        QStringLiteral("company part of the slot titles (default: from sim.ini beside qorva)"),
        QStringLiteral("NAME"));
    const QCommandLineOption slotOption(QStringLiteral("slot"),
                                        QStringLiteral("slot 0 or 1 (default: the first that answers)"),
                                        QStringLiteral("N"));
    parser.addOption(companyOption);
    parser.addOption(slotOption);
    parser.addPositionalArgument(QStringLiteral("TEXT"), QStringLiteral("the request text, one argument"));
    // A request may start with a negative job number; the parser would take "-3 0 a.qlw"
    // for a bundle of short options, so such a text ends the options.
    QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            break;
        if (arguments[i].size() > 1 && arguments[i][0] == QLatin1Char('-') && arguments[i][1].isDigit()) {
            arguments.insert(i, QStringLiteral("--"));
            break;
        }
    }
    if (!parser.parse(arguments))
        return fail(2, parser.errorText());
    if (parser.positionalArguments().size() != 1)
        return fail(
            2, QStringLiteral("usage: qorva send [--company NAME] [--slot N] TEXT (TEXT is one argument)"));

    const QString company =
        parser.isSet(companyOption) ? parser.value(companyOption) : readCompanyName(simIniPath());
    QList<int> candidates{0, 1};
    if (parser.isSet(slotOption)) {
        const QString value = parser.value(slotOption);
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return fail(2, QStringLiteral("--slot takes 0 or 1, not '%1'").arg(value));
        candidates = {value.toInt()};
    }

    // The desktop host sends the text with its terminating zero byte; so does this one.
    QByteArray payload = parser.positionalArguments().constFirst().toUtf8();
    payload.append('\0');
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
    QStringList titles;
    for (const int slot : candidates)
        titles << slotTitle(company, slot);
    return fail(1, QStringLiteral("no service answers as %1").arg(titles.join(QStringLiteral(" or "))));
}

// qorva make-sample: writes the bundled sample (document, designs, sim.ini, request) into a
// folder. Exit 0 on success, 1 when a file cannot be written, 2 on bad usage.
#include "tools/commands.h"

#include "sample/sample_files.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

const char usage[] = "usage: qorva make-sample [--size WxH] DIR";

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva make-sample: %s\n", qPrintable(message));
    return code;
}

} // namespace

int makeSampleCommand(int argc, char** argv)
{
    // The label's glyph metrics need a GUI application; a script has no display to give it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QSize size(1200, 900);
    QString folder;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--size")) {
            const auto m = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"))
                               .match(args.isEmpty() ? QString() : args.takeFirst());
            if (!m.hasMatch())
                return fail(2, QStringLiteral("--size takes WxH\n%1").arg(QLatin1String(usage)));
            size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
            if (size.width() < 120 || size.height() < 90 || size.width() > 8000 || size.height() > 6000)
                return fail(2, QStringLiteral("--size takes 120x90 up to 8000x6000"));
        } else if (a.startsWith(QLatin1String("--")) || !folder.isEmpty()) {
            return fail(2, QLatin1String(usage));
        } else {
            folder = a;
        }
    }
    if (folder.isEmpty())
        return fail(2, QLatin1String(usage));

    SampleFiles files;
    QString reason;
    if (!writeSample(folder, files, &reason, size))
        return fail(1, reason);
    std::printf("settings: %s\ndocument: %s\nrequest:  %s\noutput:   %s\n", qPrintable(files.settings),
                qPrintable(files.document), qPrintable(files.request), qPrintable(files.simOutput));
    return 0;
}

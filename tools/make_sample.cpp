// qorva make-sample: writes the bundled sample (document, designs, sim.ini, request) into a
// folder. Exit 0 on success, 1 when a file cannot be written, 2 on bad usage.
#include "tools/commands.h"

#include "sample/sample_files.h"
#include "tools/command_line.h"

#include <QApplication>

#include <cstdio>

int makeSampleCommand(int argc, char** argv)
{
    // The label's glyph metrics need a GUI application (offscreen without a display).
    QApplication app(argc, argv);
    CommandLine cli(QStringLiteral("make-sample"), {QStringLiteral("[--size WxH] DIR")},
                    QStringLiteral("Writes the bundled sample into DIR: the mapping document, two designs, "
                                   "a sim.ini and the sample request."));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Size, 120x90 to 8000x6000 (default 1200x900)."),
                                        QStringLiteral("WxH"));
    cli.add(sizeOption);
    cli.addPositional(QStringLiteral("DIR"), QStringLiteral("The folder to write."));
    if (const auto code = cli.parse())
        return *code;
    if (cli.positional().size() != 1)
        return cli.usageError(QStringLiteral("one folder is needed"));
    QSize size(1200, 900);
    if (cli.isSet(sizeOption)) {
        QString error;
        const auto s = parseSize(cli.value(sizeOption), QSize(120, 90), QSize(8000, 6000),
                                 std::int64_t(8000) * 6000, &error);
        if (!s)
            return cli.usageError(error);
        size = *s;
    }

    SampleFiles files;
    QString reason;
    if (!writeSample(cli.positional().first(), files, &reason, size))
        return cli.fail(1, reason);
    std::printf("settings: %s\ndocument: %s\nrequest:  %s\noutput:   %s\n", qPrintable(files.settings),
                qPrintable(files.document), qPrintable(files.request), qPrintable(files.simOutput));
    return 0;
}

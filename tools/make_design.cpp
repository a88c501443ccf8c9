// qorva make-design: writes a generated indexed fabric design in the newest native form.
// Exit 0 on success, 1 when the file cannot be written, 2 on bad usage.
#include "tools/commands.h"

#include <QCoreApplication>
#include <QSaveFile>

#include "input/design_writer.h"
#include "input/fabric_pattern.h"
#include "input/imaging_bitmap.h"
#include "input/limits.h"
#include "input/palette.h"
#include "tools/command_line.h"

// Checks the options one after another, and the first bad one ends the command through usageError
// before any pattern is made. The design is then built whole in memory by makeFabricDesign, and
// the output file is opened only after that has worked, so a refused call leaves an existing
// OUT.tex as it was.
int makeDesignCommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CommandLine cli(QStringLiteral("make-design"),
                    {QStringLiteral("[--kind stripes|check|twill] [--size WxH] [--colours N] OUT.tex")},
                    QStringLiteral("Writes a generated indexed fabric design in the newest native form."));
    const QCommandLineOption kindOption(QStringLiteral("kind"),
                                        QStringLiteral("Pattern: stripes (default), check or twill."),
                                        QStringLiteral("KIND"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Size (default 256x256)."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption coloursOption(
        QStringLiteral("colours"), QStringLiteral("Yarn colours, 2 to 16 (default 4)."), QStringLiteral("N"));
    cli.add(kindOption);
    cli.add(sizeOption);
    cli.add(coloursOption);
    cli.addPositional(QStringLiteral("OUT.tex"), QStringLiteral("The design file to write."));
    if (const auto code = cli.parse())
        return *code;
    if (cli.positional().size() != 1)
        return cli.usageError(QStringLiteral("one output file is needed"));
    const QString out = cli.positional().first();

    FabricKind kind = FabricKind::stripes;
    if (cli.isSet(kindOption)) {
        const auto k = fabricKindOf(cli.value(kindOption));
        if (!k)
            return cli.usageError(
                QStringLiteral("unknown kind '%1' (stripes, check or twill)").arg(cli.value(kindOption)));
        kind = *k;
    }
    QString error;
    QSize size(256, 256);
    if (cli.isSet(sizeOption)) {
        // Two separate bounds go in: one for each side and one for the pixel total. A long narrow
        // size can thus be accepted where a square with the same longer side is too large.
        const auto s =
            parseSize(cli.value(sizeOption), QSize(1, 1), QSize(Limits::maxImageSide, Limits::maxImageSide),
                      Limits::maxImagePixels, &error);
        if (!s)
            return cli.usageError(error);
        size = *s;
    }
    int colours = 4;
    if (cli.isSet(coloursOption)) {
        const auto n =
            parseNumber(QStringLiteral("--colours"), cli.value(coloursOption), 2, maxFabricColours, &error);
        if (!n)
            return cli.usageError(error);
        colours = *n;
    }

    Palette palette;
    ImagingBitmap picture;
    // The arguments are already within their ranges here, so a refusal by the generator counts as
    // a failed run with code 1 and not as bad usage.
    if (!makeFabricDesign(kind, size.width(), size.height(), colours, palette, picture))
        return cli.fail(1, QStringLiteral("no design of %1 x %2 with %3 colours could be made")
                               .arg(size.width())
                               .arg(size.height())
                               .arg(colours));
    // QSaveFile writes to a temporary file and puts it in the place of OUT.tex only on commit, so
    // a reader never meets a half-written design.
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly))
        return cli.fail(1, QStringLiteral("%1: %2").arg(out, file.errorString()));
    // The order matters: when writeDesignFile fails, commit is not reached, and the destructor of
    // the save file then discards the temporary one. Without the commit even a complete design
    // would be thrown away.
    if (!writeDesignFile(&file, palette, picture) || !file.commit())
        return cli.fail(1, QStringLiteral("%1: %2").arg(out, file.errorString()));
    return 0;
}

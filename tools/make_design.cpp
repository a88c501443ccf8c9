// qorva make-design: writes a generated indexed fabric design in the newest native form.
// Exit 0 on success, 1 when the file cannot be written, 2 on bad usage.
#include "tools/commands.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

#include "input/design_writer.h"
#include "input/fabric_pattern.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva make-design: %s\n", qPrintable(message));
    return code;
}

const char usage[] =
    "usage: qorva make-design [--kind stripes|check|twill] [--size WxH] [--colours N] OUT.tex";

} // namespace

int makeDesignCommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    FabricKind kind = FabricKind::stripes;
    int width = 256, height = 256, colours = 4;
    QString out;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--kind") || a == QLatin1String("--size") || a == QLatin1String("--colours")) {
            if (args.isEmpty())
                return fail(2, QStringLiteral("%1 needs a value\n%2").arg(a, QLatin1String(usage)));
            const QString v = args.takeFirst();
            if (a == QLatin1String("--kind")) {
                const auto k = fabricKindOf(v);
                if (!k)
                    return fail(2, QStringLiteral("unknown kind '%1' (stripes, check or twill)").arg(v));
                kind = *k;
            } else if (a == QLatin1String("--size")) {
                const auto m = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(v);
                if (!m.hasMatch())
                    return fail(2, QStringLiteral("--size takes WxH, not '%1'").arg(v));
                width = m.captured(1).toInt();
                height = m.captured(2).toInt();
            } else {
                bool ok = false;
                colours = v.toInt(&ok);
                if (!ok)
                    return fail(2, QStringLiteral("--colours takes a number, not '%1'").arg(v));
            }
        } else if (a.startsWith(QLatin1String("--")) || !out.isEmpty()) {
            return fail(2, QLatin1String(usage));
        } else {
            out = a;
        }
    }
    if (out.isEmpty())
        return fail(2, QLatin1String(usage));

    Palette palette;
    ImagingBitmap picture;
    if (!makeFabricDesign(kind, width, height, colours, palette, picture))
        return fail(2,
                    QStringLiteral("no design of %1 x %2 with %3 colours (2 to %4 colours, sides 1 to 65535)")
                        .arg(width)
                        .arg(height)
                        .arg(colours)
                        .arg(maxFabricColours));
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly))
        return fail(1, QStringLiteral("%1: %2").arg(out, file.errorString()));
    if (!writeDesignFile(&file, palette, picture) || !file.commit())
        return fail(1, QStringLiteral("%1: %2").arg(out, file.errorString()));
    return 0;
}

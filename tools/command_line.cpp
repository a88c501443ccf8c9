/*
 * Wraps the toolkit's command-line parser for the subcommands. A command declares its options and
 * positionals, calls parse() once and then reads the values. The declarations must come first,
 * because parse() needs valueOptions to tell a negative number that opens a request from one that
 * is an option's value. parseSize and parseNumber then check single option texts and hand the
 * reason back through a pointer, so the caller decides how to report it.
 */
#include "tools/command_line.h"

#include "app/messages.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

#ifndef QORVA_VERSION
#error "the build names the version"
#endif

QString versionText()
{
    return QStringLiteral("qorva " QORVA_VERSION);
}

CommandLine::CommandLine(const QString& command, const QStringList& synopsis, const QString& summary)
    : name(command), forms(synopsis), summaryText(summary),
      helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                 QStringLiteral("Print this usage and exit.")),
      versionOption(QStringLiteral("version"), QStringLiteral("Print the version and exit.")),
      verboseOption(QStringLiteral("verbose"), QStringLiteral("Show the toolkit's and libraries' warnings."))
{
    // In this mode "-abc" means "-a -b -c", so long options need two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(verboseOption);
}

void CommandLine::add(const QCommandLineOption& option)
{
    parser.addOption(option);
    // Every spelling is kept, without dashes, for the check in parse(). An option without a value
    // name is a flag and stays out, so a negative number after it opens the positionals.
    if (!option.valueName().isEmpty())
        valueOptions << option.names();
}

void CommandLine::addPositional(const QString& positionalName, const QString& description,
                                const QString& syntax)
{
    parser.addPositionalArgument(positionalName, description, syntax);
}

QString CommandLine::usage() const
{
    QString text;
    // Later forms are indented by seven blanks, the width of "usage: ", so that the forms line up.
    for (int i = 0; i < forms.size(); ++i)
        text += (i == 0 ? QStringLiteral("usage: qorva ") : QStringLiteral("\n       qorva ")) + name +
                QLatin1Char(' ') + forms[i];
    return text;
}

int CommandLine::fail(int code, const QString& message) const
{
    std::fprintf(stderr, "qorva %s: %s\n", qPrintable(name), qPrintable(message));
    return code;
}

int CommandLine::usageError(const QString& message) const
{
    std::fprintf(stderr, "qorva %s: %s\n%s\n", qPrintable(name), qPrintable(message), qPrintable(usage()));
    return 2;
}

std::optional<int> CommandLine::parse()
{
    QStringList arguments = QCoreApplication::arguments();
    // A request text may start with a negative job number ("-3 0 a.qlw"), which the parser
    // would take for a bundle of short options: such an argument, unless it is an option's
    // value, ends the options.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        const bool negativeNumber = a.size() > 1 && a[0] == QLatin1Char('-') && a[1].isDigit();
        if (!negativeNumber)
            continue;
        const QString previous = arguments[i - 1];
        // "--" is tested before "-", which would match it too. A plain word or a lone "-" gives an
        // empty name and so cannot claim the number. An option written with "=" already has its
        // value, so a number after it is not taken for one.
        const QString previousName = previous.startsWith(QLatin1String("--")) ? previous.mid(2)
                                     : previous.startsWith(QLatin1Char('-'))  ? previous.mid(1)
                                                                              : QString();
        if (!previousName.isEmpty() && !previousName.contains(QLatin1Char('=')) &&
            valueOptions.contains(previousName))
            continue;
        // The arguments "--verbose", "-3 0 a.qlw" become "--verbose", "--", "-3 0 a.qlw". The
        // insertion may move the strings, so the reference a must not be used after it; one
        // separator is enough, since all that follows it is positional.
        arguments.insert(i, QStringLiteral("--"));
        break;
    }

    // The toolkit's parse() reports failure by its return value and does not exit, which leaves
    // the wording and the exit code to usageError.
    if (!parser.parse(arguments)) {
        QString error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        if (!error.isEmpty())
            error[0] = error[0].toLower();
        return usageError(error);
    }
    showLibraryMessages(parser.isSet(verboseOption));
    // Help wins when both help and version are given. Both are handled before the command counts
    // its positionals, so they work without any.
    if (parser.isSet(helpOption)) {
        // The toolkit's list of options and arguments, under this command's own usage.
        const QString list = parser.helpText().section(QLatin1Char('\n'), 1);
        std::printf("%s\n\n%s\n%s", qPrintable(usage()), qPrintable(summaryText), qPrintable(list));
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s\n", qPrintable(versionText()));
        return 0;
    }
    return std::nullopt;
}

std::optional<QSize> parseSize(const QString& text, QSize least, QSize most, std::int64_t maxPixels,
                               QString* error)
{
    // Nine digits a side keep the product below 10^18, well inside 64 bits, so the area test
    // further down cannot overflow.
    const auto m = QRegularExpression(QStringLiteral("^(\\d{1,9})x(\\d{1,9})$")).match(text);
    if (!m.hasMatch()) {
        *error = QStringLiteral("--size takes WxH, not '%1'").arg(text);
        return std::nullopt;
    }
    const std::int64_t w = m.captured(1).toLongLong(), h = m.captured(2).toLongLong();
    if (w < least.width() || h < least.height()) {
        *error = QStringLiteral("--size %1 is too small: at least %2x%3")
                     .arg(text)
                     .arg(least.width())
                     .arg(least.height());
        return std::nullopt;
    }
    // The area limit can refuse a size whose sides both pass: with most 5000x5000 and maxPixels
    // 20000000, 5000x4500 has 22500000 pixels and is refused.
    if (w > most.width() || h > most.height() || w * h > maxPixels) {
        *error = QStringLiteral("--size %1 is beyond the limit of %2x%3 and %4 pixels")
                     .arg(text)
                     .arg(most.width())
                     .arg(most.height())
                     .arg(maxPixels);
        return std::nullopt;
    }
    return QSize(int(w), int(h));
}

std::optional<int> parseNumber(const QString& option, const QString& text, int low, int high, QString* error)
{
    bool isInteger = false;
    const int value = text.toInt(&isInteger, 10);
    // For text that is no integer, or too large for an int, toInt returns 0. That 0 may lie inside
    // the range, so the flag has to be tested as well.
    if (!isInteger || value < low || value > high) {
        *error = QStringLiteral("%1 takes a number from %2 to %3, not '%4'")
                     .arg(option)
                     .arg(low)
                     .arg(high)
                     .arg(text);
        return std::nullopt;
    }
    return value;
}

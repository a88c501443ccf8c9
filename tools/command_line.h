#pragma once
// What every subcommand's arguments share: -h/--help (usage on stdout, exit 0), --version,
// --verbose (toolkit and library messages on stderr), "--" ending the options, and one
// style for what does not parse: the fault named on stderr with the usage, exit 2.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// "qorva 3.3", from the build's project version.
QString versionText();

class CommandLine {
public:
    // command: the subcommand's name; synopsis: its forms, each without "qorva COMMAND";
    // summary: what it does, one sentence.
    CommandLine(const QString& command, const QStringList& synopsis, const QString& summary);

    void add(const QCommandLineOption& option);
    void addPositional(const QString& name, const QString& description, const QString& syntax = {});

    // Parses the application's arguments. A value when the command ends here: 0 after the
    // help or the version was printed, 2 after an error was named with the usage.
    std::optional<int> parse();

    bool isSet(const QCommandLineOption& option) const { return parser.isSet(option); }
    QString value(const QCommandLineOption& option) const { return parser.value(option); }
    QStringList values(const QCommandLineOption& option) const { return parser.values(option); }
    QStringList positional() const { return parser.positionalArguments(); }

    // "usage: qorva COMMAND ..." with every form on its own line.
    QString usage() const;
    // "qorva COMMAND: message" on stderr; returns code.
    int fail(int code, const QString& message) const;
    // The message and the usage on stderr; returns 2.
    int usageError(const QString& message) const;

private:
    QString name;
    QStringList forms;
    QString summaryText;
    QCommandLineParser parser;
    QStringList valueOptions; // names of the options that take a value
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    QCommandLineOption verboseOption;
};

// WxH with both sides in [least, most] and at most maxPixels pixels; otherwise none, with
// the reason (quoting the limits) in *error.
std::optional<QSize> parseSize(const QString& text, QSize least, QSize most, std::int64_t maxPixels,
                               QString* error);

// A decimal integer in [low, high]; otherwise none, with the reason in *error.
std::optional<int> parseNumber(const QString& option, const QString& text, int low, int high, QString* error);

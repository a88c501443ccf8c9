// Every subcommand answers -h, --help, --version and an unknown option the same way, and
// the top-level usage lists them all.
#include "cli_run.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The names drive two tests: the subcommands are run by name here, and the top-level usage is
// searched for them.
const char* const subcommands[] = {"render",  "send",        "serve",         "inspect",
                                   "convert", "make-design", "make-document", "make-sample"};

QString expectedVersion()
{
    // The literals are joined at compile time, so QORVA_VERSION has to be defined as a quoted
    // string.
    return QStringLiteral("qorva " QORVA_VERSION "\n");
}

// Checks three kinds of answer per subcommand: help on standard output with code 0, the version
// with code 0, and an unknown option refused on standard error with code 2.
TEST(CommandLine, EverySubcommandAnswersHelpVersionAndUnknownOptions)
{
    for (const char* name : subcommands) {
        SCOPED_TRACE(name);
        const QString command = QLatin1String(name);
        // Run in an empty folder: a help request must not make a file named after it.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const char* help : {"-h", "--help"}) {
            // An output argument after the help request changes nothing either.
            const CliOutcome run = runQorva({command, QLatin1String(help), QStringLiteral("out")},
                                            QProcessEnvironment::systemEnvironment(), {}, folder.path());
            EXPECT_EQ(run.code, 0) << help;
            // The space after the name makes sure the usage belongs to this very subcommand and
            // goes on to its arguments.
            EXPECT_TRUE(run.out.startsWith("usage: qorva " + command.toUtf8() + ' '))
                << run.out.toStdString();
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        }
        // Neither "-h", "--help" nor "out" may have been taken for a file to write.
        EXPECT_TRUE(QDir(folder.path()).isEmpty());

        const CliOutcome version = runQorva({command, QStringLiteral("--version")});
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(QString::fromUtf8(version.out), expectedVersion());

        const CliOutcome unknown = runQorva({command, QStringLiteral("--frobnicate"), QStringLiteral("x")},
                                            QProcessEnvironment::systemEnvironment(), {}, folder.path());
        EXPECT_EQ(unknown.code, 2);
        // The message names the option without its dashes, so the text to look for is 'frobnicate'
        // and not '--frobnicate'.
        EXPECT_TRUE(unknown.err.contains("unknown option 'frobnicate'")) << unknown.err.toStdString();
        EXPECT_TRUE(unknown.err.contains("usage: qorva " + command.toUtf8())) << unknown.err.toStdString();
        EXPECT_TRUE(unknown.out.isEmpty());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

TEST(CommandLine, TopLevelUsageListsEverySubcommand)
{
    const CliOutcome help = runQorva({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.err.isEmpty());
    // A line break, two spaces, the name and a space match a row of the list, not a mention of the
    // name inside a sentence.
    for (const char* name : subcommands)
        EXPECT_TRUE(help.out.contains(QByteArray("\n  ") + name + ' ')) << name;

    const CliOutcome version = runQorva({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(QString::fromUtf8(version.out), expectedVersion());

    // Three ways to give no usable subcommand: no arguments, a misspelt name and an option the top
    // level does not know. They end with code 2 and the list of subcommands on standard error,
    // leaving standard output empty for whatever reads it.
    for (const QStringList& wrong :
         {QStringList{}, QStringList{QStringLiteral("rendr")}, QStringList{QStringLiteral("--frobnicate")}}) {
        const CliOutcome run = runQorva(wrong);
        EXPECT_EQ(run.code, 2) << wrong.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains("\n  render ")) << run.err.toStdString();
        // An empty list has no first() to look up; in the other two cases the message must quote
        // the word that was wrong.
        if (!wrong.isEmpty()) {
            EXPECT_TRUE(run.err.contains(wrong.first().toUtf8())) << run.err.toStdString();
        }
    }
}

TEST(CommandLine, DoubleDashEndsTheOptions)
{
    // After "--" a name that looks like an option is the file to write.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Without the "--", the last argument would be a help request, which also ends with code 0.
    // The file check below is what tells the two apart.
    const CliOutcome run = runQorva({QStringLiteral("make-design"), QStringLiteral("--size"),
                                     QStringLiteral("8x8"), QStringLiteral("--"), QStringLiteral("-h")},
                                    QProcessEnvironment::systemEnvironment(), {}, folder.path());
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("-h"))));
}

// The input files named here do not exist in the empty folder, so a message that quotes the limit
// shows that the arguments were checked before any file was missed.
TEST(CommandLine, SizesAndCountsOutsideTheirRangeAreRefusedWithTheLimit)
{
    struct Case {
        QStringList arguments;
        const char* named; // what the message must quote
    };
    const Case cases[] = {
        {{"render", "doc.qlw", "-o", "out.png", "--size", "20000x15000"}, "268435456"},
        {{"render", "doc.qlw", "-o", "out.png", "--size", "70000x10"}, "65535"},
        {{"render", "doc.qlw", "-o", "out.png", "--size", "0x0"}, "at least 1x1"},
        {{"render", "doc.qlw", "-o", "out.png", "--size", "12x"}, "WxH"},
        {{"render", "doc.qlw", "-o", "out.png", "--threads", "0"}, "1 to 1024"},
        {{"render", "--batch", "b.txt", "--shard", "3/2"}, "0 <= I < N"},
        {{"make-design", "--colours", "1", "x.tex"}, "2 to 16"},
        {{"make-document", "--size", "9000x10", "x.qlw"}, "8192x8192"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case& c : cases) {
        const CliOutcome run =
            runQorva(c.arguments, QProcessEnvironment::systemEnvironment(), {}, folder.path());
        EXPECT_EQ(run.code, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
    }
    // Refused commands must not leave an output file behind, not even an empty one.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

} // namespace

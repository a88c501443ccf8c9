// The private runtime folder made when XDG_RUNTIME_DIR is unset: ours alone, and never a
// name someone else prepared.
#include "app/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test an empty folder as TMPDIR, so the expected names can be built from temp.path()
// and nothing left in the system's temporary folder can take part.
class PrivateRuntimeFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
    }
    void TearDown() override { qputenv("TMPDIR", previous); }

    // Uses lstat so that a link reports on itself and not on the folder it leads to. The mask
    // keeps the nine permission bits, and -1 for a failed call cannot equal a mode.
    static int modeOf(const QString& path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

    QTemporaryDir temp;
    QByteArray previous;
};

TEST_F(PrivateRuntimeFolderTest, MadeOnceWithModeSevenHundred)
{
    // The name carries the effective user id, so user 1000 expects qorva-runtime-1000 under
    // TMPDIR.
    const QString expected = temp.path() + QStringLiteral("/qorva-runtime-") + QString::number(::geteuid());
    EXPECT_EQ(privateRuntimeFolder(), expected);
    EXPECT_EQ(modeOf(expected), 0700);
    // An existing folder of ours is taken again, its mode made private.
    ASSERT_EQ(::chmod(QFile::encodeName(expected).constData(), 0755), 0);
    EXPECT_EQ(privateRuntimeFolder(), expected);
    EXPECT_EQ(modeOf(expected), 0700);
}

TEST_F(PrivateRuntimeFolderTest, ALinkInItsPlaceIsNotFollowed)
{
    const QString name = temp.path() + QStringLiteral("/qorva-runtime-") + QString::number(::geteuid());
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    // The target is a real folder of the same user, so a check that followed the link would find
    // nothing to object to.
    ASSERT_TRUE(QFile::link(elsewhere, name));
    const QString folder = privateRuntimeFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_NE(folder, name);
    EXPECT_TRUE(folder.startsWith(name + QLatin1Char('-'))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), 0700);
}

} // namespace

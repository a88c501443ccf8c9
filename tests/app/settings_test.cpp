/*
 * Checks where the settings are kept and what the readers of a sim.ini file return for good,
 * missing and broken input. Each table row becomes a file in its own temporary folder, and three
 * readers are then given the same path, so company name, job settings and cache bound are checked
 * against one state of the file. A missing file yields defaults, while one that cannot be opened
 * or parsed yields an empty list and a cache bound of 0. The switch for keeping warps has its own
 * test.
 */
#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SettingsFolder, EndsInOrganisationAndVersionFolder)
{
    const QString folder = settingsFolder();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/Kestrova/Qorva3.3/"))) << qPrintable(folder);
    EXPECT_TRUE(QDir::isAbsolutePath(folder));
    // The settings file sits in the organisation folder, one level above.
    EXPECT_EQ(QFileInfo(userSettings().fileName()).absolutePath() + QStringLiteral("/Qorva3.3/"), folder);
    // Equal addresses show that both calls return a reference to one lasting string, not to a new
    // one each time.
    EXPECT_EQ(&settingsFolder(), &settingsFolder());
}

namespace {

struct IniCase {
    const char* name;
    const char* contents; // nullptr: no file at all
    bool asFolder;        // a folder named sim.ini: the file cannot be opened
    const char* company;
    // In order: pattern folder, input folder, simulation output folder, width and height, then
    // zoom output folder, width and height. An empty list stands for a file in error.
    QStringList jobSettings;
    int cacheMegabytes;
};

// GoogleTest finds this through the namespace of IniCase, so it must stay beside the type. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const IniCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimIni : public ::testing::TestWithParam<IniCase> {};

} // namespace

TEST_P(SimIni, ReadsKeysOnlyWithoutErrorStatus)
{
    const IniCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sim.ini"));
    if (c.asFolder) {
        // A folder of that name makes the path exist but fail to open, which sets it apart from
        // the missing file and its defaults.
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sim.ini")));
    } else if (c.contents) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and its buffer written out, when this block ends, before the readers
        // open the path.
        file.write(c.contents);
    }
    EXPECT_EQ(readCompanyName(path), QString::fromUtf8(c.company));
    EXPECT_EQ(readJobSettings(path), c.jobSettings);
    EXPECT_EQ(readCacheMegabytes(path), c.cacheMegabytes);
}

// Row names become test names, so they may hold only letters and digits. A negative ZoomHeight of
// -5 passes through as written, but 99999999999, too large for a 32-bit int, reads as "0", and a
// negative or unreadable cache bound becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimIni,
    ::testing::Values(
        IniCase{"Missing", nullptr, false, "", {"", "", "", "0", "0", "", "0", "0"}, 1024},
        IniCase{"Complete",
                "[Company]\nName=X\n[Directory]\nPattern=/d/designs/\nInPath=/d/in/\n"
                "OutPathForSim=/d/sim out/\nOutPathForZoom=/d/zoom/\n"
                "[Size]\nSimWidth=640\nSimHeight=480\nZoomWidth=2000\nZoomHeight=-5\n"
                "[Cache]\nMaxMegabytes=300\n",
                false,
                "X",
                {"/d/designs/", "/d/in/", "/d/sim out/", "640", "480", "/d/zoom/", "2000", "-5"},
                300},
        IniCase{"SizesThatAreNotDecimalIntegers",
                "[Size]\nSimWidth=12abc\nSimHeight=0x20\nZoomWidth=1.5\nZoomHeight=99999999999\n"
                "[Cache]\nMaxMegabytes=lots\n",
                false,
                "",
                {"", "", "", "0", "0", "", "0", "0"},
                0},
        IniCase{"CacheOffAndNegative",
                "[Cache]\nMaxMegabytes=-3\n",
                false,
                "",
                {"", "", "", "0", "0", "", "0", "0"},
                0},
        // A section header without its bracket is a format error: nothing is read, not
        // even the keys the parser did manage to take in.
        IniCase{"FormatError", "[Company]\nName=X\n[Size]\nSimWidth=640\n[Directory\n", false, "", {}, 0},
        IniCase{"AccessError", nullptr, true, "", {}, 0}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(SimIniKeepWarps, OnlyOneTurnsItOn)
{
    struct Case {
        const char* contents;
        bool on;
    };
    for (const Case& c : {Case{"[Cache]\nKeepWarps=1\n", true}, Case{"[Cache]\nKeepWarps=0\n", false},
                          Case{"[Cache]\nKeepWarps=yes\n", false}, Case{"[Cache]\nKeepWarps=2\n", false},
                          Case{"[Cache]\nMaxMegabytes=300\n", false}}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("sim.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        // The file object is still in scope when the reader runs, so without this the text could
        // still sit in its buffer.
        file.close();
        EXPECT_EQ(readKeepWarps(path), c.on) << c.contents;
    }
    EXPECT_FALSE(readKeepWarps(QStringLiteral("no/such/sim.ini")));
}

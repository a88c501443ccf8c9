// qorva inspect --json of hand-made documents of every version: the versions the file stored,
// and every field of every vector object, motive children included, with the defaults of the
// fields its kind does not store.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <ostream>

#include "tests/fixtures/qlw_fixture.h"
#include "tests/fixtures/vector_block.h"

// Failures show the values as JSON text.
void PrintTo(const QJsonValue& value, std::ostream* out)
{
    *out << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

constexpr int docW = 8, docH = 4;

struct VersionCase {
    int fileVersion;
    int docVersion;
    int sectionVersion;
    int vectorVersion;
};

// A document without layers in the case's versions, then a vector block of a path (arrowed
// from 150), a text that follows it (from 150) and, from 170, a path with a motive child.
QByteArray documentFile(const VersionCase& c)
{
    const auto images = [&](QlwBytes& b) {
        if (c.docVersion >= 300) {
            b.imageBlock(filledImage(docW, docH, QImage::Format_ARGB32, 0xFF102030u));
            b.imageBlock(filledImage(docW, docH, QImage::Format_RGB32, 0xFF405060u));
            return;
        }
        // Two 24-bit bitmaps in packed mode 2, the header's flag.
        for (int i = 0; i < 2; ++i)
            b.zlibBlock(plane24(docW, docH, [](int x, int y) { return qRgb(x, y, 7); }));
    };
    const auto section = [&](QlwBytes& b) {
        b.i32(c.sectionVersion);
        if (c.sectionVersion < 1)
            return;
        b.u8(3);
        for (int i = 0; i < 3; ++i)
            if (c.sectionVersion > 3)
                b.rgbRecord(i, 2 * i, 3 * i);
            else
                b.packed(i, 2 * i, 3 * i);
        b.i32(0); // no layers
        if (c.sectionVersion >= 2)
            b.i32(0);
        if (c.sectionVersion >= 3)
            b.i32(250).i32(3).i32(4).i32(103).i32(4);
    };
    const auto tail = [&](QlwBytes& b) {
        if (c.docVersion >= 110)
            b.i32(0); // no point maps
        if (c.docVersion >= 300)
            b.imageBlock(filledImage(docW, docH, QImage::Format_Mono, 1));
        else if (c.docVersion >= 120)
            b.raw(plane1(docW, docH, [](int, int) { return true; }));
        VectorBlock block(c.vectorVersion);
        block.path().text("Ab", 0);
        int count = 2;
        if (c.vectorVersion >= 170) {
            block.motivePath();
            ++count;
        }
        b.raw(block.bytes(count));
    };
    return craftedDocument(images, section, tail, c.fileVersion, c.docVersion, docW, docH, docW, docH);
}

QJsonObject inspectJson(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(QORVA_CLI_BIN), {QStringLiteral("inspect"), path, QStringLiteral("--json")});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Fields that every object carries, whatever its kind stores.
const char* const everyObjectField[] = {
    "kind",           "corner1",       "corner2",       "markByte",
    "opacity",        "segmentCount",  "layerIndex",    "points",
    "penStyle",       "penWidth",      "roundPen",      "extraFlag",
    "windingFill",    "penColor",      "fillColor",     "filled",
    "objectCode",     "bitmapFlag",    "linkIds",       "linkCount",
    "dashCount",      "dashes",        "arrowFlags",    "arrowStyle",
    "gradientOn",     "gradientKind",  "gradientParam", "gradientColorCount",
    "gradientColors", "motiveOn",      "motiveMode",    "motiveSpacing",
    "motiveRepeat",   "motiveScale",   "motiveWidth",   "motiveHeight",
    "motiveOriginX",  "motiveOriginY", "motiveCount",   "motives",
    "pathText"};

void expectEveryField(const QJsonObject& o)
{
    for (const char* key : everyObjectField)
        EXPECT_TRUE(o.contains(QLatin1String(key))) << key;
}

const QJsonObject defaultArrowStyle{
    {"fill", 1}, {"bothEnds", 0}, {"headScale", 2.0}, {"headWidth", 1.0}, {"headLength", 1.0}};

} // namespace

TEST(InspectJson, EveryVersionPrintsItsVersionsAndEveryObjectField)
{
    const VersionCase cases[] = {
        {242, 100, 0, 110}, {243, 110, 1, 130}, {250, 120, 2, 150},
        {250, 200, 3, 170}, {250, 299, 4, 181}, {250, 300, 4, 300},
    };
    QTemporaryDir dir;
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "document " << c.docVersion << ", vector " << c.vectorVersion);
        const QString path = dir.filePath(QStringLiteral("v%1.qlw").arg(c.docVersion));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(documentFile(c));
        file.close();

        const QJsonObject doc = inspectJson(path);
        EXPECT_EQ(doc["documentVersion"].toInt(-1), c.docVersion);
        EXPECT_EQ(doc["sectionVersion"].toInt(-1), c.sectionVersion);
        const QJsonObject vector = doc["vector"].toObject();
        EXPECT_TRUE(vector["readResult"].toBool());
        const QJsonArray objects = vector["objects"].toArray();
        ASSERT_EQ(objects.size(), c.vectorVersion >= 170 ? 3 : 2);
        for (const QJsonValue& o : objects)
            expectEveryField(o.toObject());

        // Line ends and the path a text follows are stored from 150 on.
        const bool linked = c.vectorVersion >= 150;
        const QJsonObject path0 = objects[0].toObject();
        EXPECT_EQ(path0["arrowStyle"], linked ? QJsonValue(defaultArrowStyle) : QJsonValue());
        EXPECT_EQ(path0["pathText"], linked ? QJsonValue(1) : QJsonValue());
        // The oldest layouts store no points; the path is kept all the same.
        EXPECT_EQ(path0["points"].toArray().size(), c.vectorVersion > 110 ? 4 : 0);

        // A text stores none of the pen, fill, gradient or motive fields: they keep the defaults.
        const QJsonObject text = objects[1].toObject();
        EXPECT_EQ(text["kind"].toInt(), 5);
        EXPECT_EQ(text["pathIndex"].toInt(), linked ? 0 : -1);
        EXPECT_EQ(text["pathText"], QJsonValue());
        EXPECT_EQ(text["arrowStyle"], QJsonValue());
        EXPECT_EQ(text["penStyle"].toInt(), 21);
        EXPECT_EQ(text["penColor"].toString(), QStringLiteral("#ff000000"));
        EXPECT_EQ(text["fillColor"].toString(), QStringLiteral("invalid"));
        EXPECT_EQ(text["windingFill"].toInt(), 1);
        EXPECT_EQ(text["motiveScale"].toDouble(), 1.0);
        EXPECT_EQ(text["linkIds"].toArray()[7].toInt(), -1);
        EXPECT_TRUE(text["gradientColors"].toArray().isEmpty());
        EXPECT_TRUE(text["motives"].toArray().isEmpty());

        if (c.vectorVersion < 170)
            continue;
        const QJsonArray motives = objects[2].toObject()["motives"].toArray();
        ASSERT_EQ(motives.size(), 1);
        const QJsonObject child = motives[0].toObject();
        expectEveryField(child);
        EXPECT_EQ(child["pathText"], QJsonValue());
        // A child's stored flag 0 applies before 181; from 181 a child's flag 0 is always 0.
        EXPECT_EQ(child["arrowStyle"], c.vectorVersion < 181 ? QJsonValue(defaultArrowStyle) : QJsonValue());
    }
}

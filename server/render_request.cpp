/*
 * Turns the JSON body of a render request into checked fields and ready-made design items. The
 * top-level reader takes the fields in turn and stops at the first bad one, leaving the reason as
 * text for the client. Small helpers do the number checks, and each design goes through its own
 * reader, which appends to the request. A failed request may be partly filled, so a caller uses it
 * only after true, and passes in a fresh one because the lists are not cleared.
 */
#include "server/render_request.h"

#include "input/checked_math.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// A JSON number that is an integer within int's range.
bool integerOf(const QJsonValue& value, int& out)
{
    if (!value.isDouble())
        return false;
    // The range is checked before the cast, since converting a double outside int's range is
    // undefined. 3.0 passes as 3; 3.5 fails the floor test.
    const double number = value.toDouble();
    if (std::floor(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    out = int(number);
    return true;
}

// An optional integer field within [low, high]; `out` keeps its default when absent.
bool optionalInteger(const QJsonObject& object, const char* key, int low, int high, int& out, QString& reason)
{
    // Undefined means the key is absent; an explicit null is a value and is refused, as text would
    // be.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    int number = 0;
    if (!integerOf(value, number) || number < low || number > high) {
        reason = QStringLiteral("\"%1\" must be an integer from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(low)
                     .arg(high);
        return false;
    }
    out = number;
    return true;
}

// Reads one entry of "designs" and, only once all its parts have passed, appends one element to
// each of the two lists, so they keep the same length and order. The position serves only the
// reason text.
bool parseDesign(const QJsonValue& value, int position, RenderRequest& request, QString& reason)
{
    const QString where = QStringLiteral("designs[%1]").arg(position);
    if (!value.isObject()) {
        reason = where + QStringLiteral(" must be an object");
        return false;
    }
    const QJsonObject design = value.toObject();
    const QString file = design.value(QStringLiteral("file")).toString();
    // ";" separates the parts of an item, so a name holding one would be read as two parts.
    if (file.isEmpty() || file.contains(QLatin1Char(';'))) {
        reason = where + QStringLiteral(".file must be a file name without ';'");
        return false;
    }
    int dpi = 0;
    const QJsonValue dpiValue = design.value(QStringLiteral("dpi"));
    if (!dpiValue.isUndefined() && !integerOf(dpiValue, dpi)) {
        reason = where + QStringLiteral(".dpi must be an integer");
        return false;
    }
    int layer = 0;
    // An absent layer is undefined, not a number, so it fails here, unlike an absent dpi, which
    // stays 0.
    if (!integerOf(design.value(QStringLiteral("layer")), layer)) {
        reason = where + QStringLiteral(".layer must be an integer");
        return false;
    }
    const QJsonValue gridsValue = design.value(QStringLiteral("grids"));
    const QJsonArray grids = gridsValue.toArray();
    if (!gridsValue.isArray() || grids.isEmpty()) {
        reason = where + QStringLiteral(".grids must be a list of grid indices");
        return false;
    }
    QStringList gridTexts;
    for (const QJsonValue& grid : grids) {
        int k = 0;
        if (!integerOf(grid, k)) {
            reason = where + QStringLiteral(".grids must hold integers only");
            return false;
        }
        gridTexts << QString::number(k);
    }
    // File a.png, dpi 150, layer 0 and grids [0, 2] give the item "a.png;150;0;0,2".
    request.designFiles << file;
    // One pass of arg(): a "%" in the file name is never taken for a place-marker.
    request.designItems << QStringLiteral("%1;%2;%3;%4")
                               .arg(file, QString::number(dpi), QString::number(layer),
                                    gridTexts.join(QLatin1Char(',')));
    return true;
}

} // namespace

bool parseRenderRequest(const QByteArray& body, RenderRequest& request, QString& reason)
{
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = QStringLiteral("the body is not JSON: %1 at offset %2")
                     .arg(error.errorString())
                     .arg(error.offset);
        return false;
    }
    if (!json.isObject()) {
        reason = QStringLiteral("the body must be a JSON object");
        return false;
    }
    const QJsonObject object = json.object();

    // A missing field, or one that is not text, reads as an empty string, so one test refuses all
    // of these.
    request.document = object.value(QStringLiteral("document")).toString();
    if (request.document.isEmpty()) {
        reason = QStringLiteral("\"document\" must be a document file name");
        return false;
    }

    const QJsonValue designs = object.value(QStringLiteral("designs"));
    if (!designs.isUndefined() && !designs.isArray()) {
        reason = QStringLiteral("\"designs\" must be a list");
        return false;
    }
    // Absent designs read as an empty list, which passes and leaves no items.
    const QJsonArray list = designs.toArray();
    if (list.size() > maxRenderDesigns) {
        reason = QStringLiteral("at most %1 designs to a request").arg(maxRenderDesigns);
        return false;
    }
    for (int i = 0; i < list.size(); ++i) {
        if (!parseDesign(list[i], i, request, reason))
            return false;
    }

    if (!optionalInteger(object, "width", 0, 65535, request.width, reason) ||
        !optionalInteger(object, "height", 0, 65535, request.height, reason))
        return false;
    // Each side alone may reach 65535. The pair is checked only when both are given, since a 0
    // leaves the real size to the document.
    if (request.width > 0 && request.height > 0 && !imageSizeAllowed(request.width, request.height)) {
        reason = QStringLiteral("%1 x %2 is past the picture limits").arg(request.width).arg(request.height);
        return false;
    }

    const QJsonValue format = object.value(QStringLiteral("format"));
    if (!format.isUndefined()) {
        // A format that is not text becomes an empty name and is refused; without the field, png
        // keeps its default.
        const QString name = format.toString();
        if (name != QLatin1String("jpeg") && name != QLatin1String("png")) {
            reason = QStringLiteral("\"format\" must be \"jpeg\" or \"png\"");
            return false;
        }
        request.png = name == QLatin1String("png");
    }
    if (!optionalInteger(object, "quality", 1, 100, request.quality, reason))
        return false;

    // The hooks are read leniently: a wrong type becomes false or 0, and a negative delay becomes
    // 0.
    request.testCrash = object.value(QStringLiteral("testCrash")).toBool();
    request.testDelayMs = std::max(0, object.value(QStringLiteral("testDelayMs")).toInt());
    return true;
}

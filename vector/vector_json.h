#pragma once
// JSON descriptions of vector objects, keyed by their field names, for `qorva inspect --json`.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

struct VectorObject;

// Every field of the object, with the defaults of those its kind does not store; motives as
// nested objects, texts with their lines of characters and the characters' fonts. list gives
// the index of a text's path ("pathIndex", -1 for none) and of the text that follows a path
// ("pathText", null for none); "arrowStyle" is null while the object has no heads.
QJsonObject vectorObjectJson(const VectorObject& object, const QList<VectorObject*>& list = {});
QJsonArray vectorObjectsJson(const QList<VectorObject*>& objects);

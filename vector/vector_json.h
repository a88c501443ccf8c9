#pragma once
// JSON descriptions of vector objects, keyed by their field names, for `qorva inspect --json`.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

struct VectorObject;

// Every field the vector block stores; motives as nested objects, texts with their lines of
// characters and the characters' fonts. list gives the index of a text's path (-1 for none).
QJsonObject vectorObjectJson(const VectorObject& object, const QList<VectorObject*>& list = {});
QJsonArray vectorObjectsJson(const QList<VectorObject*>& objects);

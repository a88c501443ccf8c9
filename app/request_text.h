#pragma once
// The text of one request message and its fields.
#include <QByteArray>
#include <QStringList>

// The bytes up to the first zero byte (all of them when there is none), as UTF-8, split
// at every single space. Empty fields stay, so two spaces give an empty field and an
// empty message gives one empty field. There is no quoting.
QStringList requestFields(const QByteArray& message);

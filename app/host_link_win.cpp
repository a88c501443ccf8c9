// The host link on the Windows desktop: a slot is taken when a top-level window has its
// title, and requests arrive as copy-data messages to the request window.
#include <QtGlobal>

#ifdef Q_OS_WIN

#include "app/host_link.h"
#include "app/request_window.h"
#include "input/limits.h"

#include <windows.h>

bool slotTaken(const QString& title)
{
    return FindWindowA(nullptr, title.toUtf8().constData()) != nullptr;
}

bool Simdialog::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    Q_UNUSED(eventType);
    Q_UNUSED(result);
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_COPYDATA)
        return false;
    // The data is the sender's and valid only during this call: copy it first.
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(msg->lParam);
    if (!record || record->cbData > Limits::maxRequestBytes || (record->cbData > 0 && !record->lpData))
        return true;
    const QByteArray bytes(static_cast<const char*>(record->lpData), int(record->cbData));
    receiveMessage(bytes);
    return true;
}

#endif

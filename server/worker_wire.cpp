/*
 * Moves whole messages through file descriptors as two counted blocks, the header first and then
 * the payload. Both directions rest on loops that carry on after partial transfers and interrupted
 * calls. Nothing marks where a message starts, so both ends must keep to this order, and a stream
 * cannot be picked up again after a read that failed midway.
 */
#include "server/worker_wire.h"

#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace WorkerWire {
namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The count goes out lowest byte first: 300 bytes are announced as 44, 1, 0, 0. An empty payload
// sends just four zero bytes.
bool writeBlock(int fd, const QByteArray& bytes)
{
    const auto size = std::uint32_t(bytes.size());
    const char count[4] = {char(size & 0xff), char((size >> 8) & 0xff), char((size >> 16) & 0xff),
                           char((size >> 24) & 0xff)};
    return writeAll(fd, count, 4) && writeAll(fd, bytes.constData(), bytes.size());
}

// With a deadline, poll guards each read so that it cannot block past it; without one, read itself
// waits. End of file partway through a block also counts as closed.
ReadResult readAll(int fd, char* data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        if (deadline != Clock::time_point::max()) {
            // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return ReadResult::timedOut;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<std::int64_t>(left, 1 << 30)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return ReadResult::closed;
            if (ready == 0)
                return ReadResult::timedOut;
        }
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadResult::closed;
        data += n;
        size -= std::size_t(n);
    }
    return ReadResult::ok;
}

ReadResult readBlock(int fd, QByteArray& bytes, std::uint32_t limit, Clock::time_point deadline)
{
    unsigned char count[4];
    ReadResult result = readAll(fd, reinterpret_cast<char*>(count), 4, deadline);
    if (result != ReadResult::ok)
        return result;
    const std::uint32_t size = std::uint32_t(count[0]) | std::uint32_t(count[1]) << 8 |
                               std::uint32_t(count[2]) << 16 | std::uint32_t(count[3]) << 24;
    // Checked before the resize; both limits are below 2^31, so the cast to int stays positive.
    if (size > limit)
        return ReadResult::malformed;
    bytes.resize(int(size));
    return readAll(fd, bytes.data(), size, deadline);
}

} // namespace

bool write(int fd, const Message& message)
{
    const QByteArray header = QJsonDocument(message.header).toJson(QJsonDocument::Compact);
    // Refused before the first byte is sent, so the reader never sees half of an oversized
    // message.
    if (std::uint32_t(header.size()) > maxHeaderBytes ||
        std::uint32_t(message.payload.size()) > maxPayloadBytes)
        return false;
    return writeBlock(fd, header) && writeBlock(fd, message.payload);
}

// One deadline covers both blocks. The header is stored before the payload arrives, so the message
// is complete only when the result is ok.
ReadResult read(int fd, Message& message, Clock::time_point deadline)
{
    QByteArray header;
    ReadResult result = readBlock(fd, header, maxHeaderBytes, deadline);
    if (result != ReadResult::ok)
        return result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(header, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ReadResult::malformed;
    message.header = document.object();
    return readBlock(fd, message.payload, maxPayloadBytes, deadline);
}

} // namespace WorkerWire

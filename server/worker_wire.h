#pragma once
// The messages between the server and its worker processes, over pipes: every message is a
// JSON header and a payload (a picture, or nothing), each a little-endian 32-bit byte count
// followed by that many bytes. A count past its limit is a broken peer, not an allocation.
#include <QByteArray>
#include <QJsonObject>

#include <chrono>
#include <cstdint>

namespace WorkerWire {

constexpr std::uint32_t maxHeaderBytes = 1u << 20;
// The largest picture a reply may carry; the server never asks for one this large.
constexpr std::uint32_t maxPayloadBytes = 1u << 30;

struct Message {
    QJsonObject header;
    QByteArray payload;
};

enum class ReadResult {
    ok,
    closed,    // the other end went away (end of file or a read error)
    timedOut,  // the deadline passed first
    malformed, // a count past its limit or a header that is not a JSON object
};

// Writes the whole message; false when the pipe is closed or a write fails.
bool write(int fd, const Message& message);

using Clock = std::chrono::steady_clock;

// Reads one message, giving up at `deadline` (the default waits without end).
ReadResult read(int fd, Message& message, Clock::time_point deadline = Clock::time_point::max());

} // namespace WorkerWire

// The length-prefixed messages between the server and its workers, over a real pipe.
#include "server/worker_wire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Owns both ends of a pipe and closes whichever are still open on destruction. The value -1 marks
// an end with nothing to close, so the destructor has no work after a failed pipe2.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe()
    {
        closeWrite();
        if (fd[0] >= 0)
            ::close(fd[0]);
    }
    void closeWrite()
    {
        if (fd[1] >= 0)
            ::close(fd[1]);
        // The destructor calls this again after a test has closed the end by hand; without the
        // mark, the second close could hit a descriptor reused elsewhere.
        fd[1] = -1;
    }
    int fd[2] = {-1, -1};
};

TEST(WorkerWire, MessageComesThroughWhole)
{
    Pipe pipe;
    // Larger than a pipe's buffer, so that both ends take turns.
    QByteArray payload(300 * 1024, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    const WorkerWire::Message sent{QJsonObject{{QStringLiteral("status"), 200}}, payload};
    std::thread writer([&] { EXPECT_TRUE(WorkerWire::write(pipe.fd[1], sent)); });
    WorkerWire::Message received;
    // EXPECT rather than ASSERT: returning before the join would destroy a joinable std::thread,
    // which terminates the program.
    EXPECT_EQ(WorkerWire::read(pipe.fd[0], received), WorkerWire::ReadResult::ok);
    writer.join();
    EXPECT_EQ(received.header, sent.header);
    EXPECT_TRUE(received.payload == payload);
}

TEST(WorkerWire, BrokenPeersAreToldApart)
{
    // Counts are four bytes, low byte first: \x10\0\0\0 promises 16 header bytes but 4 follow,
    // \0\0\x20\0 announces 2097152 and \0\0\0\x50 announces 1342177280. The explicit lengths keep
    // the zero bytes, where a plain literal would be cut off.
    const struct {
        const char* name;
        QByteArray bytes; // what the peer wrote before it closed (or stayed silent)
        bool closes;
        WorkerWire::ReadResult result;
    } cases[] = {
        {"closed before a message", {}, true, WorkerWire::ReadResult::closed},
        {"closed inside a header", QByteArray("\x10\0\0\0{\"a\"", 8), true, WorkerWire::ReadResult::closed},
        {"header count past its limit", QByteArray("\0\0\x20\0", 4), true, WorkerWire::ReadResult::malformed},
        {"header that is not an object", QByteArray("\x03\0\0\0[1]\0\0\0\0", 11), true,
         WorkerWire::ReadResult::malformed},
        {"payload count past its limit", QByteArray("\x02\0\0\0{}\0\0\0\x50", 10), true,
         WorkerWire::ReadResult::malformed},
        {"silent past the deadline", QByteArray("\x02\0\0\0{}", 6), false, WorkerWire::ReadResult::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_EQ(::write(pipe.fd[1], c.bytes.constData(), std::size_t(c.bytes.size())), c.bytes.size());
        // An open write end gives the reader no end of file, so the silent case has to end through
        // the deadline.
        if (c.closes)
            pipe.closeWrite();
        WorkerWire::Message message;
        const auto deadline = WorkerWire::Clock::now() + std::chrono::milliseconds(100);
        EXPECT_EQ(WorkerWire::read(pipe.fd[0], message, deadline), c.result);
    }
}

} // namespace

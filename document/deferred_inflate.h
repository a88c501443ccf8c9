#pragma once
// The inflates of a document read, handed on from where their blocks are met. A read that runs
// in an OpenMP team (the reader on the team's first thread, the calling one) leaves each picture's
// inflate to the team as tasks while it parses on: the photograph's one stream on one thread,
// the row streams of masks and other row blocks split into runs of rows. A read without a team
// runs every inflate where it is met, as if there were no queue.
//
// Failures keep file order: finish() reports the first failed inflate in the order the blocks
// were met, and the reader lets it win over any failure of its own parse that came after, so
// a damaged file fails with the same reason whether its inflates were deferred or not.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// A row block's stored rows back to back: row y is bytes[starts[y]] up to bytes[starts[y + 1]],
// each in the toolkit's compressed form (a 4-byte length head, then one zlib stream).
struct StoredRows {
    std::vector<quint8> bytes;
    std::vector<std::int64_t> starts{0};
    int count() const { return int(starts.size()) - 1; }
};

// Asks the kernel for the pages wholly inside [begin, end) at once, ahead of the writes that
// would fault them in one by one (a quarter cheaper, and on another thread when handed out).
// Pages already there keep their contents, so it may run while another thread writes the
// range. A kernel without the advice refuses it, and the writes meet the faults themselves.
void bringInPages(uchar* begin, uchar* end);

// Inflates a field of the toolkit's compressed form (a 4-byte length head, then one zlib stream)
// into exactly size bytes of dst. The head's length is not trusted: the caller knows how many
// bytes the picture needs, and anything short of that is damage. A full destination with data
// left over is accepted, as the toolkit's reader keeps the bytes it needs.
bool inflateCompressed(const quint8* packed, std::int64_t n, quint8* dst, std::int64_t size);

// Inflates the rows [first, end) of rows into the picture's rows of rowLength bytes, clearing
// what each picture row holds past rowLength. Returns the first row that does not fill its
// rowLength bytes, or -1.
int inflateStoredRows(const StoredRows& rows, int first, int end, int rowLength, uchar* bits,
                      std::int64_t bytesPerLine);

// The failure text of a row that inflated short.
QString shortRowText(int row, int rowLength);

class DeferredInflates {
public:
    // deferring: jobs become tasks of the calling team; otherwise each runs when added.
    explicit DeferredInflates(bool deferring);
    ~DeferredInflates();
    DeferredInflates(const DeferredInflates&) = delete;
    DeferredInflates& operator=(const DeferredInflates&) = delete;

    bool deferring() const { return defer; }
    // The threads a read may take: the OpenMP count, or 1 inside a parallel region already or
    // in the child of a fork (the runtime's threads do not survive a fork, and a team asked
    // for in the child of a process that had one never starts).
    static int teamSize();

    // The whole-picture stream packed (compressed form) into the size bytes of picture. A
    // failure is reported as failureText. Only for a queue that defers.
    void addWhole(const QImage& picture, QByteArray packed, std::int64_t size, const QString& failureText);
    // The rows of a row block into picture (rowLength bytes of each row from its stream, the
    // rest of the row zero). Only for a queue that defers.
    void addRows(const QImage& picture, StoredRows rows, int rowLength);
    // Any other inflate into picture: work fills it and says whether it could. Only for a
    // queue that defers.
    void addWork(const QImage& picture, std::function<bool()> work, const QString& failureText);
    // A fresh 32-bit picture made white, as QImage::fill(0xFFFFFFFF) makes it (every byte
    // 0xFF in every 32-bit format).
    void fillWhite(QImage& picture);

    // Jobs added so far, in file order.
    int count() const { return int(jobs.size()); }
    // Waits for every job added so far (their pictures hold their pixels afterwards).
    void wait();
    // Waits for every job and lets go of their pictures; false with the first failed job's
    // reason, in the order the jobs were added, when one failed. failedJob receives that
    // job's number.
    bool finish(QString* reason, int* failedJob = nullptr);

private:
    struct Job;
    // A job of that kind (a Job::Kind) into picture, queued; its own fields are the caller's.
    Job& push(int kind, const QImage& picture);
    void start(Job& job);
    void startFills();
    bool defer;
    std::deque<std::unique_ptr<Job>> jobs;
    // Fills wait for the next inflate to be handed out first: nothing reads them before the
    // read ends, while an inflate of the photograph is the longest task of the read.
    std::vector<Job*> waitingFills;
};

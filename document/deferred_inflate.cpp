#include "document/deferred_inflate.h"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "input/inflate.h"

namespace {
// The toolkit's compressed form starts with the uncompressed length, big-endian.
constexpr int compressedHeaderBytes = 4;
// Row tasks below this many rows cost more to hand out than they save.
constexpr int minRowsPerTask = 64;
// Fill and page bands below this many bytes are not worth a task.
constexpr std::int64_t minBandBytes = std::int64_t(1) << 20;

void lowerTo(std::atomic<int>& value, int candidate)
{
    int now = value.load(std::memory_order_relaxed);
    while (candidate < now && !value.compare_exchange_weak(now, candidate, std::memory_order_relaxed)) {
    }
}

std::atomic<bool> forkedChild{false};
// Registered before main, so a fork at any later point is seen.
const bool forkWatched = pthread_atfork(nullptr, nullptr, [] { forkedChild = true; }) == 0;

int bands(std::int64_t bytes)
{
    const std::int64_t byTeam = std::int64_t(omp_get_num_threads()) * 2;
    return int(std::clamp<std::int64_t>(bytes / minBandBytes, 1, byTeam));
}
} // namespace

void bringInPages(uchar* begin, uchar* end)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(begin) + page - 1) / page * page;
    const std::uintptr_t last = std::uintptr_t(end) / page * page;
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

bool inflateCompressed(const quint8* packed, std::int64_t n, quint8* dst, std::int64_t size)
{
    if (size == 0)
        return true;
    if (n <= compressedHeaderBytes)
        return false;
    return inflateInto(packed + compressedHeaderBytes, n - compressedHeaderBytes, dst, size);
}

int inflateStoredRows(const StoredRows& rows, int first, int end, int rowLength, uchar* bits,
                      std::int64_t bytesPerLine)
{
    // A shorter stored row leaves the rest of the picture's row zero, not as allocated.
    const std::size_t rowTail = std::size_t(bytesPerLine - rowLength);
    for (int y = first; y < end; ++y) {
        uchar* line = bits + std::int64_t(y) * bytesPerLine;
        const std::int64_t at = rows.starts[std::size_t(y)];
        const std::int64_t n = rows.starts[std::size_t(y) + 1] - at;
        // Masks repeat whole rows (the background above and below a shape): a stream the same
        // byte for byte as the row before, which inflated whole, inflates to the same row.
        const std::int64_t before = y > first ? rows.starts[std::size_t(y) - 1] : -1;
        const bool repeat = before >= 0 && at - before == n &&
                            std::memcmp(rows.bytes.data() + before, rows.bytes.data() + at, std::size_t(n)) == 0;
        if (repeat)
            std::memcpy(line, line - bytesPerLine, std::size_t(rowLength));
        else if (!inflateCompressed(rows.bytes.data() + at, n, line, rowLength))
            return y;
        if (rowTail > 0)
            std::memset(line + rowLength, 0, rowTail);
    }
    return -1;
}

QString shortRowText(int row, int rowLength)
{
    return QStringLiteral("row %1 of the image block is shorter than %2 bytes").arg(row).arg(rowLength);
}

struct DeferredInflates::Job {
    enum Kind { whole, rows, white, work } kind = whole;
    QImage picture; // holds the pixels' memory while the tasks write it
    uchar* bits = nullptr;
    std::int64_t bytesPerLine = 0;
    QByteArray packed;
    std::int64_t size = 0;
    QString failureText;
    StoredRows stored;
    int rowLength = 0;
    std::function<bool()> fills;
    std::atomic<bool> failed{false};
    std::atomic<int> firstShortRow{INT_MAX};
};

int DeferredInflates::teamSize()
{
    if (!forkWatched || forkedChild.load() || omp_in_parallel())
        return 1;
    return omp_get_max_threads();
}

DeferredInflates::DeferredInflates(bool deferring) : defer(deferring) {}

DeferredInflates::~DeferredInflates()
{
    wait();
}

DeferredInflates::Job& DeferredInflates::push(int kind, const QImage& picture)
{
    auto job = std::make_unique<Job>();
    job->kind = Job::Kind(kind);
    job->picture = picture;
    // Written through the shared data: bits() would detach the copy from the caller's picture.
    job->bits = const_cast<uchar*>(picture.constBits());
    job->bytesPerLine = picture.bytesPerLine();
    jobs.push_back(std::move(job));
    return *jobs.back();
}

void DeferredInflates::addWhole(const QImage& picture, QByteArray packed, std::int64_t size,
                                const QString& failureText)
{
    Job& job = push(Job::whole, picture);
    job.packed = std::move(packed);
    job.size = size;
    job.failureText = failureText;
    start(job);
}

void DeferredInflates::addRows(const QImage& picture, StoredRows rows, int rowLength)
{
    Job& job = push(Job::rows, picture);
    job.stored = std::move(rows);
    job.rowLength = rowLength;
    start(job);
}

void DeferredInflates::addWork(const QImage& picture, std::function<bool()> work, const QString& failureText)
{
    Job& job = push(Job::work, picture);
    job.fills = std::move(work);
    job.failureText = failureText;
    start(job);
}

void DeferredInflates::fillWhite(QImage& picture)
{
    if (!defer || picture.isNull()) {
        bringInPages(picture.bits(), picture.bits() + picture.sizeInBytes());
        picture.fill(0xFFFFFFFFu);
        return;
    }
    Job& job = push(Job::white, picture);
    job.size = picture.sizeInBytes();
    start(job);
}

void DeferredInflates::start(Job& job)
{
    // Only a queue that defers takes jobs: one that does not runs each inflate where it is met.
    Q_ASSERT(defer);
    Job* j = &job;
    switch (j->kind) {
    case Job::whole: {
        // One stream inflates on one thread, handed out first; the rest of the team brings
        // in its pages ahead of it, nearest first (the inflate writes its own first band).
#pragma omp task firstprivate(j)
        j->failed = !inflateCompressed(reinterpret_cast<const quint8*>(j->packed.constData()),
                                       j->packed.size(), j->bits, j->size);
        const int pageBands = j->size >= 2 * minBandBytes ? bands(j->size) : 0;
        for (int b = 1; b < pageBands; ++b) {
            uchar* from = j->bits + j->size * b / pageBands;
            uchar* to = j->bits + j->size * (b + 1) / pageBands;
#pragma omp task firstprivate(from, to)
            bringInPages(from, to);
        }
        break;
    }
    case Job::rows: {
        const int rows = j->stored.count();
        const int perTask = std::max(minRowsPerTask, (rows + 2 * omp_get_num_threads() - 1) /
                                                         std::max(1, 2 * omp_get_num_threads()));
        for (int first = 0; first < rows; first += perTask) {
            const int end = std::min(rows, first + perTask);
#pragma omp task firstprivate(j, first, end)
            {
                const int row =
                    inflateStoredRows(j->stored, first, end, j->rowLength, j->bits, j->bytesPerLine);
                if (row >= 0)
                    lowerTo(j->firstShortRow, row);
            }
        }
        break;
    }
    case Job::work:
#pragma omp task firstprivate(j)
        j->failed = !j->fills();
        break;
    case Job::white:
        waitingFills.push_back(j);
        return;
    }
    startFills();
}

void DeferredInflates::startFills()
{
    for (Job* j : waitingFills) {
        const int bandCount = bands(j->size);
        for (int b = 0; b < bandCount; ++b) {
            uchar* from = j->bits + j->size * b / bandCount;
            const std::int64_t n = j->size * (b + 1) / bandCount - j->size * b / bandCount;
#pragma omp task firstprivate(from, n)
            std::memset(from, 0xFF, std::size_t(n));
        }
    }
    waitingFills.clear();
}

void DeferredInflates::wait()
{
    if (defer && !jobs.empty()) {
        startFills();
#pragma omp taskwait
    }
}

bool DeferredInflates::finish(QString* reason, int* failedJob)
{
    wait();
    int failed = -1;
    QString text;
    for (std::size_t i = 0; i < jobs.size() && failed < 0; ++i) {
        const Job& job = *jobs[i];
        if (job.failed.load()) {
            failed = int(i);
            text = job.failureText;
        } else if (job.firstShortRow.load() != INT_MAX) {
            failed = int(i);
            text = shortRowText(job.firstShortRow.load(), job.rowLength);
        }
    }
    jobs.clear();
    if (failed < 0)
        return true;
    if (reason)
        *reason = text;
    if (failedJob)
        *failedJob = failed;
    return false;
}

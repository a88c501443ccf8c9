/*
 * Carries out the tasks a worker process is given and turns each outcome into a reply whose status
 * is an HTTP code. runWorkerLoop reads a message, hands its header to runWorkerTask, which picks a
 * task function by kind, and writes the answer before it reads again. The task functions report
 * failure as a reply rather than ending the process, so the loop and its warm cache carry on.
 * Cache use is measured on a counter for the whole process, which fits a single task only because
 * tasks run one after another.
 */
#include "server/worker.h"

#include "app/document_cache.h"
#include "app/job_runner.h"
#include "app/render_job.h"
#include "document/document.h"
#include "input/image_loader.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>

namespace {

// Hits of this process's document cache so far, documents and designs together.
std::int64_t cacheHitsSoFar()
{
    return cacheCounters().hits();
}

// An empty reason or content type leaves its key out of the header instead of sending an empty
// string.
WorkerWire::Message reply(int status, const QString& reason, const QByteArray& contentType = {},
                          const QByteArray& body = {})
{
    WorkerWire::Message message;
    message.header.insert(QStringLiteral("status"), status);
    if (!reason.isEmpty())
        message.header.insert(QStringLiteral("reason"), reason);
    if (!contentType.isEmpty())
        message.header.insert(QStringLiteral("contentType"), QString::fromLatin1(contentType));
    message.payload = body;
    return message;
}

WorkerWire::Message renderTask(const QJsonObject& task, const QString& scratchFolder, bool testHooks)
{
    // Aborting before any reply is written closes the pipe, which the pool reads as end of file
    // and reports as a crashed task.
    if (testHooks && task.value(QStringLiteral("testCrash")).toBool())
        std::abort();
    if (testHooks)
        QThread::msleep(task.value(QStringLiteral("testDelayMs")).toInt());

    // Any format other than "png", a missing one included, gives a JPEG.
    const bool png = task.value(QStringLiteral("format")).toString() == QLatin1String("png");
    // The suffix picks the encoder, as it does for every output the job runner writes.
    const QString output = scratchFolder + (png ? QStringLiteral("out.png") : QStringLiteral("out.jpg"));
    // A missing quality counts as 75. Below, JPEG at 90 passes 90 on, while JPEG at 75 and PNG at
    // any quality pass -1.
    const int quality = task.value(QStringLiteral("quality")).toInt(75);
    QStringList items;
    for (const QJsonValue& item : task.value(QStringLiteral("items")).toArray())
        items << item.toString();
    // JPEG at 75 goes through the toolkit's default, the very path every request takes.
    const int jobQuality = png || quality == 75 ? -1 : quality;
    const JobResult result = runJob(task.value(QStringLiteral("document")).toString(), output,
                                    task.value(QStringLiteral("designFolder")).toString(), items,
                                    task.value(QStringLiteral("width")).toInt(),
                                    task.value(QStringLiteral("height")).toInt(), nullptr, jobQuality);
    // A picture that could not be written is the server's failure, 500; a dropped or abandoned job
    // is answered 422. Only a rendered job goes on to the read below.
    switch (result.status) {
    case JobResult::Status::rendered:
        break;
    case JobResult::Status::notWritten:
        return reply(500, result.reason);
    case JobResult::Status::dropped:
    case JobResult::Status::abandoned:
        return reply(422, result.reason);
    }
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return reply(500, QStringLiteral("the rendered picture cannot be read back"));
    const QByteArray bytes = file.readAll();
    file.close();
    // The output name is the same for each task of a format, so the file goes as soon as its bytes
    // are in memory.
    file.remove();
    WorkerWire::Message answer = reply(200, {}, png ? "image/png" : "image/jpeg", bytes);
    // Meant for runWorkerTask, which takes this key out again and sends its value as cacheHit.
    answer.header.insert(QStringLiteral("documentFromCache"), result.documentFromCache);
    return answer;
}

// Lists the layers and grids by their position in the document. Only loadDocument runs here, so
// the job gets an empty output path.
WorkerWire::Message describeTask(const QJsonObject& task)
{
    const QString path = task.value(QStringLiteral("document")).toString();
    // The same load a job makes, so a cache in front of it serves this too.
    RenderJob job(path, QString());
    QString reason;
    if (!job.loadDocument(&reason))
        return reply(422, QStringLiteral("document %1 could not be read: %2").arg(path, reason));
    const TN3D& document = *job.document;
    QJsonArray layers;
    for (std::size_t i = 0; i < document.layers.size(); ++i) {
        const TLayer& layer = *document.layers[i];
        QJsonArray grids;
        // A null grid is still listed, with hasDesign false, so that an index stays the grid's
        // position in its layer. Slots 0 and 2 followed by a null grid give false, true, false.
        for (std::size_t k = 0; k < layer.grids.size(); ++k) {
            const Data3D3* grid = layer.grids[k].get();
            // A grid takes a request's design only when its slot is above 0.
            grids.append(QJsonObject{{QStringLiteral("index"), int(k)},
                                     {QStringLiteral("hasDesign"), grid && grid->textureSlot > 0}});
        }
        layers.append(QJsonObject{{QStringLiteral("index"), int(i)},
                                  {QStringLiteral("name"), layer.name},
                                  {QStringLiteral("visible"), layer.visible != 0},
                                  {QStringLiteral("grids"), grids}});
    }
    const QJsonObject description{{QStringLiteral("width"), document.readWidth()},
                                  {QStringLiteral("height"), document.readHeight()},
                                  {QStringLiteral("layers"), layers}};
    return reply(200, {}, "application/json", QJsonDocument(description).toJson(QJsonDocument::Compact));
}

WorkerWire::Message thumbnailTask(const QJsonObject& task)
{
    const QString path = task.value(QStringLiteral("design")).toString();
    const int size = task.value(QStringLiteral("size")).toInt(96);
    ImageLoadDetail detail;
    const std::optional<QImage> picture = loadImage(path, &detail);
    // No picture and a null picture are both answered 422, with a general text when the loader
    // gave no reason.
    if (!picture || picture->isNull()) {
        const QString why =
            detail.reason.isEmpty() ? QStringLiteral("the picture cannot be loaded") : detail.reason;
        return reply(422, QStringLiteral("design %1: %2").arg(path, why));
    }
    // The picture is fitted into a square of the given size: 400 x 200 at size 96 becomes 96 x 48.
    // One smaller than the square is enlarged.
    const QImage thumbnail = picture->scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!thumbnail.save(&buffer, "PNG"))
        return reply(500, QStringLiteral("the thumbnail cannot be encoded"));
    return reply(200, {}, "image/png", bytes);
}

} // namespace

WorkerWire::Message runWorkerTask(const QJsonObject& task, const QString& scratchFolder, bool testHooks)
{
    // Must be read before the task runs, since the difference afterwards is what the reply
    // reports.
    const std::int64_t hitsBefore = cacheHitsSoFar();
    const QString kind = task.value(QStringLiteral("kind")).toString();
    WorkerWire::Message answer;
    if (kind == QLatin1String(WorkerTask::render))
        answer = renderTask(task, scratchFolder, testHooks);
    else if (kind == QLatin1String(WorkerTask::describe))
        answer = describeTask(task);
    else if (kind == QLatin1String(WorkerTask::thumbnail))
        answer = thumbnailTask(task);
    else
        answer = reply(500, QStringLiteral("unknown task '%1'").arg(kind));
    const std::int64_t hits = cacheHitsSoFar() - hitsBefore;
    // A render says whether its document came from the cache; another task, whether it
    // took anything from it.
    const QJsonValue fromCache = answer.header.take(QStringLiteral("documentFromCache"));
    // A failed render has no documentFromCache, so it falls back to the hit count like the other
    // kinds. A render that loaded its document afresh but found two designs in the cache reports
    // cacheHit false and cacheHits 2.
    answer.header.insert(QStringLiteral("cacheHit"), fromCache.isBool() ? fromCache.toBool() : hits > 0);
    answer.header.insert(QStringLiteral("cacheHits"), double(hits));
    return answer;
}

int runWorkerLoop(int inFd, int outFd, int cacheMegabytes)
{
    // Zero is passed on as a real bound; only a negative value keeps the default.
    if (cacheMegabytes >= 0)
        setCacheMegabytes(cacheMegabytes);
    // Lives as long as the loop and removes its folder when the function returns.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    const QString folder = scratch.path() + QLatin1Char('/');
    // Read once, so a later change of the variable has no effect; unset or anything but 1 leaves
    // the hooks off.
    const bool testHooks = qEnvironmentVariableIntValue(testHooksVariable) == 1;
    for (;;) {
        WorkerWire::Message task;
        // No deadline is given, so an idle worker blocks here. A closed pipe and a malformed
        // message both end the loop with 0.
        if (WorkerWire::read(inFd, task) != WorkerWire::ReadResult::ok)
            return 0;
        if (!WorkerWire::write(outFd, runWorkerTask(task.header, folder, testHooks)))
            return 1;
    }
}

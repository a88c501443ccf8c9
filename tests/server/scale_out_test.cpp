// Two render servers behind a real nginx on loopback ports, as the README shows them: both
// serve, and once one is stopped nginx sends everything to the other without a failed
// request. The nginx runs from a private folder with its own configuration, so it needs no
// root and no system path.
#include "tests/server/serve_fixture.h"

#include <QTcpServer>

#include <unistd.h>

using namespace serve_test;

namespace {

int freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString nginxConfig(const QString& folder, int port, int first, int second)
{
    return QStringLiteral("daemon off;\n"
                          "worker_processes 1;\n"
                          "pid %1/nginx.pid;\n"
                          "error_log %1/error.log;\n"
                          "events { worker_connections 256; }\n"
                          "http {\n"
                          "    access_log %1/access.log;\n"
                          // Every temporary path in the private folder; unset, they point to system folders.
                          "    client_body_temp_path %1/body;\n"
                          "    proxy_temp_path %1/proxy;\n"
                          "    fastcgi_temp_path %1/fastcgi;\n"
                          "    uwsgi_temp_path %1/uwsgi;\n"
                          "    scgi_temp_path %1/scgi;\n"
                          "    upstream qorva {\n"
                          "        server 127.0.0.1:%3 max_fails=1 fail_timeout=30s;\n"
                          "        server 127.0.0.1:%4 max_fails=1 fail_timeout=30s;\n"
                          "    }\n"
                          "    server {\n"
                          "        listen 127.0.0.1:%2;\n"
                          "        location / {\n"
                          "            proxy_pass http://qorva;\n"
                          "            proxy_next_upstream error timeout http_503;\n"
                          "            proxy_connect_timeout 2s;\n"
                          // Answers go straight to the client, never through a temporary file.
                          "            proxy_buffering off;\n"
                          "        }\n"
                          "    }\n"
                          "}\n")
        .arg(folder)
        .arg(port)
        .arg(first)
        .arg(second);
}

// The access log's lines naming `part`; a line is written just after its answer is sent, so
// a count short of `expected` is looked at again for a moment.
int countOf(const ServeProcess& server, const QByteArray& part, int expected = 1)
{
    int count = 0;
    for (int i = 0; i < 100; ++i) {
        count = server.errors().count(part);
        if (count >= expected)
            break;
        QThread::msleep(20);
    }
    return count;
}

TEST(ScaleOut, TwoServersBehindNginxAndOneStoppedCostsNoRequest)
{
    const QString nginx = QStringLiteral(QORVA_NGINX);
    if (nginx.isEmpty() || ::access(nginx.toLocal8Bit().constData(), X_OK) != 0)
        GTEST_SKIP() << "nginx is not installed (./build.sh test installs nginx-light)";
    SampleFolder sample;
    ASSERT_TRUE(sample.ready);
    ServeProcess first;
    ServeProcess second;
    for (ServeProcess* server : {&first, &second}) {
        ASSERT_TRUE(server->start({QStringLiteral("--settings"), sample.settings(),
                                   QStringLiteral("--workers"), QStringLiteral("1")}))
            << server->errors().toStdString();
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    QFile config(folder.filePath(QStringLiteral("nginx.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(nginxConfig(folder.path(), port, first.port, second.port).toUtf8());
    config.close();
    QProcess balancer;
    balancer.setProcessChannelMode(QProcess::ForwardedChannels);
    balancer.start(nginx, {QStringLiteral("-p"), folder.path(), QStringLiteral("-c"), config.fileName(),
                           QStringLiteral("-e"), folder.filePath(QStringLiteral("error.log"))});
    ASSERT_TRUE(balancer.waitForStarted(10000));
    struct StopBalancer {
        QProcess& process;
        ~StopBalancer()
        {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    } stopBalancer{balancer};

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        const auto res = client.Get("/healthz");
        up = res && res->status == 200;
        if (!up)
            QThread::msleep(25);
    }
    ASSERT_TRUE(up) << "nginx did not answer";

    // Round robin: every server takes some of the descriptions.
    const char describe[] = "/v1/documents/sample.qlw";
    for (int i = 0; i < 8; ++i) {
        const auto res = client.Get(describe);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }
    const auto rendered = client.Post("/v1/render", renderBody({{"stripes.tex", 150, 0, {0, 1}}}, 400, 300),
                                      "application/json");
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->status, 200);
    EXPECT_EQ(rendered->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_GT(countOf(first, describe), 0);
    EXPECT_GT(countOf(second, describe), 0);

    ASSERT_EQ(first.stop(), 0);
    const int before = countOf(second, describe);
    int failed = 0;
    for (int i = 0; i < 12; ++i) {
        const auto res = i % 4 == 3
                             ? client.Post("/v1/render", renderBody({{"damask.png", 0, 1, {0}}}, 400, 300),
                                           "application/json")
                             : client.Get(describe);
        if (!res || res->status != 200)
            ++failed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(countOf(second, describe, before + 9) - before, 9);
    EXPECT_EQ(second.stop(), 0);
}

} // namespace

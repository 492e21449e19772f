// A route through quarvel-server's API on a loopback simulator: each request routes an output to
// another input and is answered once the hub has reported the route. Prints, as "name: value unit"
// lines, the median, the 99th percentile and the longest of the requests' times (goal: median under
// 10 ms), and how many were confirmed.
//
// Environment: QUARVEL_BENCH_REQUESTS (300).

#include "bench_server_process.h"
#include "hubsim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& why) {
    std::fprintf(stderr, "bench_server_route: %s\n", qPrintable(why));
    std::exit(1);
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int requests = EnvInt("QUARVEL_BENCH_REQUESTS", 300);

    THubSimProcess sim;
    if (!sim.Start({"--inputs", "288", "--outputs", "288"}))
        Fail(sim.Error());
    TBenchServer server;
    if (!server.Start(QStringLiteral("bench"), sim.Address(), QStringLiteral("operator")))
        Fail(server.Error());
    const QByteArray token = server.Token();
    const QString url = server.Url() + "/api/v1/hubs/bench/routes";

    QNetworkAccessManager manager;
    const auto post = [&](const QByteArray& body, QByteArray* answer) {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        *answer = reply->readAll();
        reply->deleteLater();
        return status;
    };
    // Until the hub has described itself, a route is answered 503.
    QElapsedTimer ready;
    ready.start();
    QByteArray answer;
    while (post(R"({"routes": [{"output": 1, "input": 1}]})", &answer) != 200) {
        if (ready.elapsed() > 30000)
            Fail("the hub did not come up: " + QString::fromUtf8(answer));
        QTimer::singleShot(100, &app, [] {});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }

    std::vector<double> times;
    int confirmed = 0;
    for (int k = 0; k < requests; ++k) {
        // Output k % 288 + 1 to an input it is not on: every request changes a route.
        const int output = k % 288 + 1;
        const int input = (k / 288) % 2 == 0 ? (output % 288) + 1 : output;
        const QByteArray body =
            QStringLiteral(R"({"routes": [{"output": %1, "input": %2}]})").arg(output).arg(input).toUtf8();
        QElapsedTimer timer;
        timer.start();
        const int status = post(body, &answer);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        const QJsonArray routes = QJsonDocument::fromJson(answer).object().value("routes").toArray();
        if (status == 200 &&
            routes.at(0).toObject().value("outcome").toString() == QLatin1String("confirmed"))
            ++confirmed;
    }
    std::printf("route_requests: %d count\n", requests);
    std::printf("route_confirmed: %d count\n", confirmed);
    std::printf("route_median: %.2f ms\n", Percentile(times, 0.5));
    std::printf("route_p99: %.2f ms\n", Percentile(times, 0.99));
    std::printf("route_max: %.2f ms\n", *std::max_element(times.begin(), times.end()));
    server.Stop();
    return confirmed == requests ? 0 : 1;
}

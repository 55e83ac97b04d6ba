// A real Prometheus server scrapes a running `tessaro-update station` while simulated devices are
// plugged into the folder it watches, and the counters are read back through Prometheus' own query
// API: the names, labels and numbers a monitoring system sees, as it sees them. The server is started
// here on loopback, with a configuration and a storage folder of the test's own.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Waits, reading `process`'s output as it comes, until `done` holds; false when it did not in time.
template <class Pred> bool WaitFor(Pred done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A free port on the loopback address (for a program that cannot be told to take one itself).
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A client that connects to `address` ("127.0.0.1:PORT"), begins a request and never ends it.
class StalledClient {
public:
    explicit StalledClient(const QString& address) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(address.section(u':', 1).toUShort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            ::send(fd_, "GET /metrics HTTP/1.1\r\nX-Slow: ", 31, MSG_NOSIGNAL);
    }
    ~StalledClient() { ::close(fd_); }
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;

private:
    int fd_;
};

// The station, watching `folder`, with its metrics on a port the system chooses.
class Station {
public:
    Station(const QString& folder, const QString& store) {
        process_.setProgram(QStringLiteral(TESSARO_UPDATE_PROGRAM));
        process_.setArguments({"station", "--ports-from", "dir:" + folder, "--json", "--latest", "--yes",
                               "--results", store, "--metrics", "0"});
        process_.start();
        EXPECT_TRUE(process_.waitForStarted());
        const QRegularExpression said(R"(metrics for Prometheus at http://(127\.0\.0\.1:\d+)/metrics)");
        EXPECT_TRUE(WaitFor(
            [&] {
                Read();
                address_ = said.match(QString::fromUtf8(err_)).captured(1);
                return !address_.isEmpty() && err_.contains("watching folder");
            },
            10000))
            << err_.toStdString();
    }
    ~Station() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished();
    }
    QString Address() const { return address_; }
    // The result lines so far; waits until there are `count`.
    QList<QJsonObject> Results(qsizetype count) {
        EXPECT_TRUE(WaitFor(
            [&] {
                Read();
                return results_.size() >= count;
            },
            30000))
            << "only " << results_.size() << " results; stderr: " << err_.toStdString();
        return results_;
    }
    const QByteArray& Err() const { return err_; }

private:
    void Read() {
        err_ += process_.readAllStandardError();
        out_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = out_.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(out_.left(end)).object();
            if (!o.contains("event")) results_.append(o);
            out_.remove(0, end + 1);
        }
    }

    QProcess process_;
    QByteArray out_, err_;
    QString address_;
    QList<QJsonObject> results_;
};

// A simulated device plugged in as `link`.
class Device {
public:
    Device(const QString& link, const QStringList& options = {}) {
        process_.setProgram(QStringLiteral(TESSARO_SIM_PROGRAM));
        process_.setArguments(QStringList{"--link", link} + options);
        process_.start();
        EXPECT_TRUE(process_.waitForReadyRead(10000)) << "tessaro-sim did not start";
        slave_ = QString::fromLocal8Bit(process_.readLine()).trimmed().section(u' ', -1);
    }
    ~Device() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    QString Slave() const { return slave_; }

private:
    QProcess process_;
    QString slave_;
};

// A Prometheus server of the test's own that scrapes `target` every second.
class Prometheus {
public:
    explicit Prometheus(const QString& target) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
        if (program.isEmpty()) {
            why_ = "prometheus is not installed (Debian: apt-get install prometheus)";
            return;
        }
        const QString config = dir_.filePath("prometheus.yml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            why_ = "cannot write " + config.toStdString();
            return;
        }
        file.write(QStringLiteral("global:\n"
                                  "  scrape_interval: 1s\n"
                                  "  scrape_timeout: 1s\n"
                                  "scrape_configs:\n"
                                  "  - job_name: station\n"
                                  "    static_configs:\n"
                                  "      - targets: ['%1']\n")
                       .arg(target)
                       .toUtf8());
        file.close();
        manager_.setProxy(QNetworkProxy::NoProxy);
        // The port is chosen free just before; taken meanwhile by another program, another is tried.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = FreePort();
            process_.setProgram(program);
            process_.setArguments({"--config.file=" + config, "--storage.tsdb.path=" + dir_.filePath("data"),
                                   QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_),
                                   "--log.level=warn"});
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start();
            if (!process_.waitForStarted()) break;
            ready_ = WaitFor(
                         [&] {
                             return process_.state() != QProcess::Running ||
                                    Get(QStringLiteral("/-/ready")).first == 200;
                         },
                         20000) &&
                     process_.state() == QProcess::Running;
            if (!ready_) {
                process_.kill();
                process_.waitForFinished();
                log_ += process_.readAll();
            }
        }
        if (!ready_) why_ = "prometheus did not start: " + log_.toStdString();
    }
    ~Prometheus() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished();
    }
    bool Ready() const { return ready_; }
    const std::string& Why() const { return why_; }

    // The instant vector of `query`, through the query API: each series' labels and value.
    QList<std::pair<QJsonObject, double>> Query(const QString& query) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("query"), query);
        const auto [status, body] = Get(QStringLiteral("/api/v1/query?") + q.toString(QUrl::FullyEncoded));
        QList<std::pair<QJsonObject, double>> series;
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        if (status != 200 || answer["status"].toString() != "success") {
            ADD_FAILURE() << query.toStdString() << ": " << status << " " << body.toStdString();
            return series;
        }
        for (const QJsonValue& v : answer["data"].toObject()["result"].toArray()) {
            const QJsonObject o = v.toObject();
            series.append({o["metric"].toObject(), o["value"].toArray().at(1).toString().toDouble()});
        }
        return series;
    }
    // The one value of `query`; -1 when it gives none or several.
    double Value(const QString& query) {
        const auto series = Query(query);
        return series.size() == 1 ? series[0].second : -1;
    }

private:
    std::pair<int, QByteArray> Get(const QString& pathAndQuery) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_) + pathAndQuery));
        request.setTransferTimeout(5000);
        QNetworkReply* reply = manager_.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return {status, body};
    }

    QTemporaryDir dir_;
    QProcess process_;
    QNetworkAccessManager manager_;
    quint16 port_ = 0;
    bool ready_ = false;
    QByteArray log_;
    std::string why_;
};

TEST(Prometheus, ScrapesTheStationsCountersAsTheStationGaveThem) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Station station(folder.path(), folder.filePath("results.sqlite"));
    ASSERT_FALSE(station.Address().isEmpty());
    Prometheus prometheus(station.Address());
    ASSERT_TRUE(prometheus.Ready()) << prometheus.Why();
    // The station is up to Prometheus before any device is plugged in.
    ASSERT_TRUE(WaitFor([&] { return prometheus.Value(R"(up{job="station"})") == 1; }, 20000));
    EXPECT_EQ(prometheus.Value("tessaro_attempts_total"), 0);
    EXPECT_TRUE(prometheus.Query("tessaro_results_total").isEmpty());
    EXPECT_TRUE(prometheus.Query("tessaro_last_result_timestamp_seconds").isEmpty());

    // Clients that hold every place the metrics server has, and more, while the devices run: the
    // station goes on as if they were not there.
    std::vector<std::unique_ptr<StalledClient>> stalled;
    for (int i = 0; i < 40; ++i)
        stalled.push_back(std::make_unique<StalledClient>(station.Address()));

    const QString a = folder.filePath("ttyUSB-a"), b = folder.filePath("ttyUSB-b"),
                  c = folder.filePath("ttyUSB-c");
    Device devA(a), devB(b);
    Device devC(c, {"--update", "refuse"});
    station.Results(3);
    stalled.clear();
    // A pulled and plugged again: known only by its place, it is a new unit and runs again.
    ASSERT_TRUE(QFile::remove(a));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(QFile::link(devA.Slave(), a));
    const QList<QJsonObject> lines = station.Results(4);
    ASSERT_EQ(lines.size(), 4);

    // What the station's lines say, by result and file.
    QMap<std::pair<QString, QString>, double> given;
    for (const QJsonObject& o : lines)
        given[{o["result"].toString(), o["file"].toString()}] += 1;
    ASSERT_EQ(given.value({"accepted", "A000    .KRV"}), 3);
    ASSERT_EQ(given.value({"refused", "A000    .KRV"}), 1);

    // Prometheus has them once it scraped after the last line.
    ASSERT_TRUE(WaitFor([&] { return prometheus.Value("sum(tessaro_results_total)") == 4; }, 20000))
        << station.Err().toStdString();
    QMap<std::pair<QString, QString>, double> scraped;
    const QString host = lines[0]["host"].toString();
    for (const auto& [labels, value] : prometheus.Query("tessaro_results_total")) {
        EXPECT_EQ(labels["station"].toString(), host);
        EXPECT_EQ(labels["job"].toString(), "station");
        scraped[{labels["result"].toString(), labels["file"].toString()}] = value;
    }
    EXPECT_EQ(scraped, given);
    EXPECT_EQ(prometheus.Value("tessaro_attempts_total"), 4)
        << "each plug of a device known by its place runs";
    EXPECT_EQ(prometheus.Value("tessaro_devices_in_progress"), 0);
    EXPECT_EQ(prometheus.Value("tessaro_store_can_record"), 1);
    // The last result's time, within a minute of now, and so its age.
    const double age = prometheus.Value("time() - tessaro_last_result_timestamp_seconds");
    EXPECT_GE(age, -5);
    EXPECT_LT(age, 60);
    const auto info = prometheus.Query("tessaro_build_info");
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0].first["program"].toString(), "tessaro-update");
    EXPECT_FALSE(info[0].first["version"].toString().isEmpty());
    EXPECT_EQ(info[0].second, 1);
    // A counter Prometheus computes with: the accepted share of the decided runs.
    EXPECT_NEAR(prometheus.Value(R"(sum(tessaro_results_total{result="accepted"}) / )"
                                 R"(sum(tessaro_results_total{result=~"accepted|refused"}))"),
                3.0 / 4.0, 1e-9);
}

} // namespace

namespace {

// A metrics port another program holds ends the station at its start, saying why; a wrong address is
// a usage error.
TEST(StationMetricsProgram, APortTakenEndsTheStationAtItsStartAndAWrongAddressIsAUsageError) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir folder;
    struct Case {
        QString metrics;
        int status;
        QString said;
    };
    for (const Case& c :
         {Case{QString::number(taken.serverPort()), 1,
               QStringLiteral("the metrics cannot be served at 127.0.0.1:%1: ").arg(taken.serverPort())},
          Case{QStringLiteral("db.example:9464"), 2, QStringLiteral("--metrics needs [HOST:]PORT")}}) {
        SCOPED_TRACE(c.metrics.toStdString());
        QProcess p;
        p.start(QStringLiteral(TESSARO_UPDATE_PROGRAM),
                {"station", "--ports-from", "dir:" + folder.path(), "--dry-run", "--results", "none",
                 "--metrics", c.metrics});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), c.status);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        EXPECT_FALSE(err.contains("watching folder")) << "the station started without its metrics";
    }
}

} // namespace

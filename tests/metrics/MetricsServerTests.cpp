// The metrics server on a real loopback socket, with clients of plain POSIX sockets that behave as
// the test wants (a slow one, a huge head, many at once, one that never reads), while the server runs
// on this thread's event loop: that the loop is never stalled is what the timers show.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "metrics/MetricsAddress.h"
#include "metrics/MetricsServer.h"

namespace {

// A client's socket, non-blocking, connected to the server's port on 127.0.0.1.
class Client {
public:
    explicit Client(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    // Sends as much of `bytes` as the socket takes now; how much that was.
    qsizetype Send(const QByteArray& bytes) {
        const ssize_t n = ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        return n < 0 ? 0 : n;
    }
    // Reads what has arrived; true once the server closed (or cut off) the connection.
    bool Read() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
            return closed_;
        }
    }
    bool Closed() const { return closed_; }
    const QByteArray& Received() const { return received_; }
    QByteArray Status() const { return received_.left(received_.indexOf("\r\n")); }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    QByteArray received_;
};

// Runs the event loop until `done` or `ms` passed; whether `done` held.
template <class Pred> bool Spin(Pred done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class MetricsServerTest : public ::testing::Test {
protected:
    void Serve(MetricsLimits limits = {}, MetricsServer::Page page = {}) {
        if (!page)
            page = [this] {
                ++pages_;
                return QByteArrayLiteral("tessaro_up 1\n");
            };
        server_ = std::make_unique<MetricsServer>(page, limits);
        MetricsAddress a;
        a.host = QHostAddress(QHostAddress::LocalHost);
        QString error;
        ASSERT_TRUE(server_->Listen(a, &error)) << error.toStdString();
        port_ = static_cast<quint16>(server_->Address().section(u':', -1).toUInt());
        ASSERT_NE(port_, 0);
    }
    // One whole exchange: `request` sent, the answer read until the server closes.
    QByteArray Exchange(const QByteArray& request) {
        Client c(port_);
        EXPECT_TRUE(c.Connected());
        EXPECT_EQ(c.Send(request), request.size());
        EXPECT_TRUE(Spin([&] { return c.Read(); })) << "no answer to " << request.toStdString();
        return c.Received();
    }

    std::unique_ptr<MetricsServer> server_;
    quint16 port_ = 0;
    int pages_ = 0;
};

TEST_F(MetricsServerTest, OnlyGetOfMetricsIsAnswered) {
    Serve();
    struct Case {
        const char* request;
        const char* status;
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /metrics?name[]=x HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /metrics HTTP/1.1\n\n", "HTTP/1.1 200 OK"}, // bare line feeds
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /metrics/../x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"\x16\x03\x01\x02\x01\r\n\r\n", "HTTP/1.1 400 Bad Request"}, // TLS spoken to it
        {"GET /metrics SMTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const QByteArray answer = Exchange(c.request);
        EXPECT_EQ(answer.left(answer.indexOf("\r\n")), c.status);
        const bool ok = QByteArray(c.status).endsWith("200 OK");
        EXPECT_EQ(answer.endsWith("\r\n\r\ntessaro_up 1\n"), ok) << answer.toStdString();
        if (ok) {
            EXPECT_TRUE(answer.contains("Content-Type: text/plain; version=0.0.4"));
        }
        if (QByteArray(c.status).contains("405")) {
            EXPECT_TRUE(answer.contains("\r\nAllow: GET\r\n"));
        }
    }
    EXPECT_EQ(pages_, 3) << "a page was made for a request that is not answered with it";
    EXPECT_TRUE(Spin([&] { return server_->Clients() == 0; }));
}

// A head larger than the limit is refused once the limit is passed (not read to its end), and what
// the server holds does not grow with what the client sends.
TEST_F(MetricsServerTest, AHugeHeadIsRefusedAtTheLimit) {
    MetricsLimits limits;
    limits.mostHeadBytes = 4096;
    Serve(limits);
    Client c(port_);
    const QByteArray line = "X-Filler: " + QByteArray(100, 'a') + "\r\n";
    c.Send("GET /metrics HTTP/1.1\r\n");
    qsizetype sent = 0;
    // Keeps sending (as much as the socket takes) until the server has answered and closed.
    EXPECT_TRUE(Spin([&] {
        if (!c.Closed()) sent += c.Send(line);
        return c.Read();
    }));
    EXPECT_EQ(c.Status(), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_GT(sent, limits.mostHeadBytes);
    EXPECT_EQ(pages_, 0);
    EXPECT_TRUE(Spin([&] { return server_->Clients() == 0; }));
}

// A client that sends its head a byte at a time and never ends it is cut off at the head's time
// limit; meanwhile the loop runs on and another client is answered at once.
TEST_F(MetricsServerTest, ASlowHeadIsCutOffAndStallsNoOne) {
    MetricsLimits limits;
    limits.headTimeoutMs = 600;
    Serve(limits);
    Client slow(port_);
    const QByteArray head = "GET /metrics HTTP/1.1\r\nHost: a-slow-client\r\n";
    qsizetype next = 0;
    QTimer drip;
    drip.setInterval(50);
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (next < head.size()) next += slow.Send(head.mid(next, 1));
    });
    drip.start();
    Spin([] { return false; }, 150);
    EXPECT_EQ(Exchange("GET /metrics HTTP/1.1\r\n\r\n").left(15), "HTTP/1.1 200 OK");
    EXPECT_FALSE(slow.Read()) << "cut off before its time";
    EXPECT_TRUE(Spin([&] { return slow.Read(); }, 3000)) << "a head that never ends was waited for";
    EXPECT_TRUE(slow.Received().isEmpty());
    EXPECT_GT(next, 5);
    EXPECT_TRUE(Spin([&] { return server_->Clients() == 0; }));
}

// Many connections at once: at most mostClients are held; the rest are closed at once. Once the idle
// ones have been cut off, a scrape is answered again.
TEST_F(MetricsServerTest, ManyClientsAreBoundedAndPassOnceIdleOnesAreCutOff) {
    MetricsLimits limits;
    limits.mostClients = 8;
    limits.headTimeoutMs = 500;
    Serve(limits);
    std::vector<std::unique_ptr<Client>> idle;
    int most = 0;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<Client>(port_));
        QCoreApplication::processEvents();
        most = std::max(most, server_->Clients());
    }
    Spin(
        [&] {
            most = std::max(most, server_->Clients());
            return false;
        },
        200);
    EXPECT_EQ(most, limits.mostClients);
    int closedAtOnce = 0;
    for (auto& c : idle)
        closedAtOnce += c->Read() ? 1 : 0;
    EXPECT_EQ(closedAtOnce, 60 - limits.mostClients);
    EXPECT_TRUE(Spin([&] { return server_->Clients() == 0; }, 3000));
    EXPECT_EQ(Exchange("GET /metrics HTTP/1.1\r\n\r\n").left(15), "HTTP/1.1 200 OK");
}

// A client that asks for a page and never reads it is let go at the time limit; what it did not
// take is dropped.
TEST_F(MetricsServerTest, AClientThatNeverReadsIsLetGo) {
    MetricsLimits limits;
    limits.timeoutMs = 800;
    const QByteArray big(8 * 1024 * 1024, 'x');
    Serve(limits, [&] { return big; });
    Client c(port_);
    c.Send("GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(Spin([&] { return server_->Clients() == 1; }));
    Spin([] { return false; }, 300);
    EXPECT_EQ(server_->Clients(), 1) << "let go before its time";
    EXPECT_TRUE(Spin([&] { return server_->Clients() == 0; }, 3000));
}

TEST(MetricsAddress, ABarePortOrNoHostIsLoopbackAndOthersOnlyWhenNamed) {
    struct Case {
        const char* text;
        const char* address; // empty: refused
    };
    const Case cases[] = {
        {"9464", "127.0.0.1:9464"},
        {":9464", "127.0.0.1:9464"},
        {"localhost:9464", "127.0.0.1:9464"},
        {"0", "127.0.0.1:0"},
        {"127.0.0.2:80", "127.0.0.2:80"},
        {"0.0.0.0:9464", "0.0.0.0:9464"},
        {"[::1]:9464", "[::1]:9464"},
        {"[::]:9464", "[::]:9464"},
        {"", ""},
        {"65536", ""},
        {"-1", ""},
        {"+80", ""},
        {"example.com:9464", ""}, // no name is looked up
        {"::1:9464", ""},
        {"[::1]9464", ""},
        {"1.2.3.4:", ""},
        {"1.2.3:9464", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const std::optional<MetricsAddress> a = ParseMetricsAddress(QString::fromLatin1(c.text), &error);
        if (*c.address == 0) {
            EXPECT_FALSE(a);
            EXPECT_TRUE(error.startsWith("--metrics needs")) << error.toStdString();
        } else {
            ASSERT_TRUE(a) << error.toStdString();
            EXPECT_EQ(MetricsAddressText(a->host, a->port).toStdString(), c.address);
        }
    }
}

TEST(MetricsAddress, APortTakenIsSaid) {
    MetricsServer first([] { return QByteArray(); });
    MetricsAddress a;
    a.host = QHostAddress(QHostAddress::LocalHost);
    QString error;
    ASSERT_TRUE(first.Listen(a, &error));
    a.port = static_cast<quint16>(first.Address().section(u':', -1).toUInt());
    MetricsServer second([] { return QByteArray(); });
    EXPECT_FALSE(second.Listen(a, &error));
    EXPECT_TRUE(error.startsWith("the metrics cannot be served at 127.0.0.1:")) << error.toStdString();
}

} // namespace

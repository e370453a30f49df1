// The virtual CAN bus line protocol: parsing every line defensively, our
// host and client, and both working together with Qt's own virtualcan
// clients and host. Each test runs its bus on a private port.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCanBus>
#include <QCanBusDevice>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "virtualcan/client.h"
#include "virtualcan/host.h"
#include "virtualcan/line.h"

using virtualcan::Frame;

namespace {

// Both our parse_interface and Qt's createDevice take this same string, so our endpoints and Qt's
// devices meet on one port and on channel can0.
QString url(int port) {
    return QString("tcp://127.0.0.1:%1/can0").arg(port);
}

// Every bus test depends on this endpoint, so a refused URL stops the whole run through qFatal
// instead of failing one test; the error text is dropped.
virtualcan::Endpoint endpoint(int port) {
    virtualcan::Endpoint e;
    std::string error;
    if (!virtualcan::parse_interface(url(port).toStdString(), e, error)) qFatal("bad url");
    return e;
}

// The length counts the bytes given in order: {0x00, 0x02} gives length 2, and {} with remote set
// gives a remote frame of length 0.
Frame frame(uint32_t id, std::initializer_list<uint8_t> bytes, bool remote = false) {
    Frame f;
    f.id = id;
    f.remote = remote;
    for (uint8_t b : bytes) f.data[f.length++] = b;
    return f;
}

// Frames are compared as protocol text: id 0x641 with bytes 00 02 reads "1601##0002", a decimal id
// and lower-case hex data.
QString describe(const Frame& f) {
    return QString::fromStdString(virtualcan::format_frame(f));
}

// Our client, collecting what it receives.
struct Listener {
    // The receive callback appends under the mutex because the test thread reads the same list
    // through count and take.
    explicit Listener(int port)
        : client(endpoint(port), [this](const Frame& f) {
              std::lock_guard<std::mutex> lock(mutex);
              received << describe(f);
          }) {}
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    // What arrived so far, once `expected` frames have (or the wait ran out).
    QStringList take(int expected) {
        // The wait's result is ignored: on timeout the frames that did arrive are still returned,
        // so the QCOMPARE shows what came instead of failing here.
        static_cast<void>(QTest::qWaitFor([&] { return count() >= expected; }, 5000));
        QTest::qWait(20);  // and nothing more
        std::lock_guard<std::mutex> lock(mutex);
        // The list is copied and then cleared, so the next take sees only frames that arrived
        // after this one.
        QStringList out = received;
        received.clear();
        return out;
    }
    std::mutex mutex;
    QStringList received;
    // The client is declared last, so it is destroyed first and its callback can never run into a
    // destroyed mutex or list.
    virtualcan::Client client;
};

// Qt's own client on the bus; it hosts the bus with Qt's server when nobody does.
std::unique_ptr<QCanBusDevice> qt_client(int port) {
    // createDevice gives null when the virtualcan plugin cannot make the device; a null or an
    // unconnected device returns nullptr for the caller's QVERIFY.
    std::unique_ptr<QCanBusDevice> d(QCanBus::instance()->createDevice("virtualcan", url(port)));
    if (!d || !d->connectDevice()) return nullptr;
    if (!QTest::qWaitFor([&] { return d->state() == QCanBusDevice::ConnectedState; }, 5000))
        return nullptr;
    QTest::qWait(100);  // Qt writes its connect line from the event loop: let the host read it
    return d;
}

// What Qt's client received so far, once `expected` frames have (or the wait ran out).
QStringList read_all(QCanBusDevice& d, int expected) {
    // This uses the same wait as Listener::take; with expected 0 it returns right after the extra
    // 20 ms, which is how the tests check that nothing arrived.
    static_cast<void>(QTest::qWaitFor([&] { return d.framesAvailable() >= expected; }, 5000));
    QTest::qWait(20);  // and nothing more
    QStringList out;
    // The loop drains every pending frame, so a later read_all sees only newer ones.
    while (d.framesAvailable()) {
        const QCanBusFrame f = d.readFrame();
        Frame g;
        // Each Qt frame is rebuilt as our Frame so that both sides are compared through the same
        // format_frame text.
        g.id = f.frameId();
        g.extended = f.hasExtendedFrameFormat();
        g.remote = f.frameType() == QCanBusFrame::RemoteRequestFrame;
        const QByteArray p = f.payload();
        g.length = static_cast<uint8_t>(p.size());
        // The copy stops at 64 bytes, the largest FD payload, while the length keeps the full
        // payload size.
        for (int i = 0; i < p.size() && i < 64; ++i) g.data[i] = static_cast<uint8_t>(p[i]);
        out << describe(g);
    }
    return out;
}

// A raw TCP client that writes whatever it is given.
int raw_client(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialising the struct zeroes the fields that are not set below.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    // On a failed connect the socket is closed and -1 is returned; callers QVERIFY that the result
    // is at least 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void raw_write(int fd, const QByteArray& bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process; a QCOMPARE in a helper returns only from the helper, and the calling test
    // runs on.
    QCOMPARE(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

}  // namespace

// Each private slot is a test; a slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
class TestVirtualCan : public QObject {
    Q_OBJECT
private slots:
    void frame_lines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("parsed");  // empty: refused
        QTest::newRow("data frame") << QByteArray("1601##0002") << "1601##0002";
        QTest::newRow("no data") << QByteArray("0##") << "0##";
        QTest::newRow("remote, no length") << QByteArray("1809#R#") << "1809#R#";
        // The two data bytes only set the length: 0xff 0x00 gives length 2, printed as zeros.
        QTest::newRow("remote keeps its length, not its bytes")
            << QByteArray("1809#R#ff00") << "1809#R#0000";
        QTest::newRow("extended") << QByteArray("19088743#X#0102030405060708")
                                  << "19088743#X#0102030405060708";
        // A leading blank and a trailing CR are accepted, and the data comes back in lower-case
        // hex.
        QTest::newRow("upper-case hex, blanks, CR") << QByteArray(" 1601##0A0B\r") << "1601##0a0b";
        // 24 hex digits are 12 bytes, an FD length that a classic frame cannot carry.
        QTest::newRow("FD frame of 12 bytes")
            << QByteArray("1#FB#" + QByteArray(24, '1')) << "1#FB#" + QString(24, '1');
        // 2047 is 0x7FF, the 11-bit maximum, and 536870911 is 2^29 - 1, the 29-bit maximum; one
        // more in each is refused below.
        QTest::newRow("highest standard id") << QByteArray("2047##") << "2047##";
        QTest::newRow("highest extended id") << QByteArray("536870911#X#") << "536870911#X#";
        // Refused: what would make Qt's parser index past its fields, and more.
        QTest::newRow("empty") << QByteArray("") << "";
        // A frame needs exactly three '#'-separated fields, id, flags and data, so one, two or
        // four fields are all refused.
        QTest::newRow("one '#'") << QByteArray("#") << "";
        QTest::newRow("channel and one '#'") << QByteArray("can0:#") << "";
        QTest::newRow("two fields") << QByteArray("1601#0002") << "";
        QTest::newRow("four fields") << QByteArray("1601##00#00") << "";
        QTest::newRow("no id") << QByteArray("##00") << "";
        QTest::newRow("id not decimal") << QByteArray("0x641##00") << "";
        // 99999999999 exceeds 32 bits, so an id of this many digits is refused.
        QTest::newRow("id of 11 digits") << QByteArray("99999999999##") << "";
        QTest::newRow("standard id above 0x7FF") << QByteArray("2048##") << "";
        QTest::newRow("extended id above 29 bits") << QByteArray("536870912#X#") << "";
        QTest::newRow("unknown flag") << QByteArray("1601#Z#00") << "";
        QTest::newRow("remote FD") << QByteArray("1#RF#") << "";
        QTest::newRow("odd hex") << QByteArray("1601##001") << "";
        QTest::newRow("not hex") << QByteArray("1601##0g") << "";
        // 18 hex digits make 9 bytes, one more than a classic frame holds.
        QTest::newRow("9 bytes classic") << QByteArray("1601##" + QByteArray(18, '0')) << "";
        // 20 hex digits make 10 bytes, which is not an FD length, and 132 digits make 66 bytes,
        // past the 64 maximum.
        QTest::newRow("FD length 10") << QByteArray("1#F#" + QByteArray(20, '0')) << "";
        QTest::newRow("FD 66 bytes") << QByteArray("1#F#" + QByteArray(132, '0')) << "";
        // The literal is split so that \0 stays a lone NUL instead of merging with the following
        // 01 into one octal escape; the explicit size 9 (2 + 1 + 6) keeps the NUL and what follows
        // it.
        QTest::newRow("NUL inside") << QByteArray(
                                           "16\0"
                                           "01##00",
                                           9)
                                    << "";
    }
    // The parse must succeed exactly when a formatted text is expected, and the formatted text is
    // compared only for accepted lines.
    void frame_lines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, parsed);
        Frame f;
        const bool ok = virtualcan::parse_frame(line.constData(), size_t(line.size()), f);
        QCOMPARE(ok, !parsed.isEmpty());
        if (ok) QCOMPARE(describe(f), parsed);
    }

    // The kind is carried as an int of ClientLine's kind, and the channel is expected empty for
    // every Malformed row.
    void client_lines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("channel");
        using L = virtualcan::ClientLine;
        QTest::newRow("connect") << QByteArray("connect:can0") << int(L::Connect) << "can0";
        QTest::newRow("disconnect")
            << QByteArray("disconnect:can1") << int(L::Disconnect) << "can1";
        QTest::newRow("frame") << QByteArray("can0:1601##0002") << int(L::FrameLine) << "can0";
        // A valid channel does not save a line whose frame part is refused: the whole line is
        // Malformed and keeps no channel.
        QTest::newRow("frame without fields") << QByteArray("can0:#") << int(L::Malformed) << "";
        QTest::newRow("no channel") << QByteArray("1601##0002") << int(L::Malformed) << "";
        QTest::newRow("bad channel") << QByteArray("vcan0:1601##") << int(L::Malformed) << "";
        QTest::newRow("connect to nothing") << QByteArray("connect:") << int(L::Malformed) << "";
    }
    void client_lines() {
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        QFETCH(QString, channel);
        const virtualcan::ClientLine l =
            virtualcan::parse_client_line(line.constData(), size_t(line.size()));
        QCOMPARE(int(l.kind), kind);
        QCOMPARE(QString::fromStdString(l.channel), channel);
    }

    // A successful parse is written as host:port/channel; the rows show 35468 filled in when the
    // port is missing and localhost turned into 127.0.0.1.
    void interfaces_data() {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("endpoint");  // empty: refused
        QTest::newRow("channel only") << "can0"
                                      << "127.0.0.1:35468/can0";
        QTest::newRow("full url") << "tcp://127.0.0.1:35501/can1"
                                  << "127.0.0.1:35501/can1";
        QTest::newRow("localhost, default port") << "tcp://localhost/can0"
                                                 << "127.0.0.1:35468/can0";
        QTest::newRow("other host") << "tcp://10.0.0.7:4000/can0"
                                    << "10.0.0.7:4000/can0";
        QTest::newRow("no channel") << "tcp://127.0.0.1:35501"
                                    << "";
        QTest::newRow("port 0") << "tcp://127.0.0.1:0/can0"
                                << "";
        // 70000 is past the largest TCP port, 65535.
        QTest::newRow("port too big") << "tcp://127.0.0.1:70000/can0"
                                      << "";
        QTest::newRow("host name") << "tcp://example.org:1/can0"
                                   << "";
        QTest::newRow("not a channel") << "vcan0"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void interfaces() {
        QFETCH(QString, interface);
        QFETCH(QString, endpoint);
        virtualcan::Endpoint e;
        std::string error;
        // A refused interface must also leave a non-empty error message.
        const bool ok = virtualcan::parse_interface(interface.toStdString(), e, error);
        QCOMPARE(ok, !endpoint.isEmpty());
        if (ok)
            QCOMPARE(QString("%1:%2/%3").arg(e.host.c_str()).arg(e.port).arg(e.channel.c_str()),
                     endpoint);
        else
            QVERIFY(!error.empty());
    }

    // Lines arrive cut anywhere; an overlong line is dropped whole, the next one kept.
    void splitter_cuts_lines_and_drops_overlong_ones() {
        // The stream holds a good line, an overlong line, a good line and "3##" with no newline,
        // which must never be emitted.
        const QByteArray stream = "1##01\n" + QByteArray(5000, 'x') + "\n2##02\n3##";
        // Piece sizes of 1, 7 and 4096 cut lines at every byte, at odd offsets and in large
        // blocks; 4096 splits the overlong run in its middle.
        for (int piece : {1, 7, 4096}) {
            // A fresh splitter for each piece size keeps leftovers from one pass out of the next.
            virtualcan::LineSplitter splitter;
            QStringList lines;
            for (int i = 0; i < stream.size(); i += piece)
                splitter.feed(
                    stream.constData() + i, size_t(std::min(piece, stream.size() - i)),
                    [&](const char* t, size_t n) { lines << QString::fromLatin1(t, int(n)); });
            QCOMPARE(lines, QStringList({"1##01", "2##02"}));
        }
    }

    // Our host, our clients and Qt's clients on one bus: every frame reaches
    // every other client of the channel, never its sender and never another channel.
    void our_host_carries_frames_between_our_and_qt_clients() {
        // Each bus test uses its own port (35500, 35501, 35502), apart from the default 35468, so
        // tests cannot join each other's bus.
        const int port = 35500;
        Listener a(port), b(port);
        std::string error;
        QVERIFY2(a.client.open(error), error.c_str());  // hosts the bus
        QVERIFY2(b.client.open(error), error.c_str());
        std::unique_ptr<QCanBusDevice> qt = qt_client(port);
        QVERIFY(qt);
        // A fourth client on can1 of the same host counts what it receives; the count must stay 0.
        virtualcan::Endpoint other = endpoint(port);
        other.channel = "can1";
        std::atomic<int> on_can1_frames{0};
        virtualcan::Client on_can1(other, [&](const Frame&) { ++on_can1_frames; });
        QVERIFY(on_can1.open(error));
        QTest::qWait(100);  // the host has read every connect line

        // 0x641 is 1601 and 0x711 is 1809; the second frame is a remote request with no data.
        QVERIFY(a.client.send(frame(0x641, {0x00, 0x02})));
        QVERIFY(a.client.send(frame(0x711, {}, true)));
        // The other clients get both frames in the order they were sent; a.take(1) below returns
        // only Qt's frame, which shows a never got its own frames back.
        QCOMPARE(b.take(2), QStringList({"1601##0002", "1809#R#"}));
        QCOMPARE(read_all(*qt, 2), QStringList({"1601##0002", "1809#R#"}));

        // 0x5C1 is 1473, with four data bytes.
        QCanBusFrame from_qt(0x5C1, QByteArray::fromHex("0000007b"));
        QVERIFY(qt->writeFrame(from_qt));
        QCOMPARE(a.take(1), QStringList({"1473##0000007b"}));
        QCOMPARE(b.take(1), QStringList({"1473##0000007b"}));
        QVERIFY(read_all(*qt, 0).isEmpty());  // not echoed to its sender
        QCOMPARE(on_can1_frames.load(), 0);
        // The Qt device is disconnected before the unique_ptr destroys it at the end of the test.
        qt->disconnectDevice();
    }

    // Qt's own host (a Qt client opened the bus first): our client still
    // sends and receives, in both directions.
    void our_client_works_with_qt_host() {
        // The Qt client comes first, so with nobody hosting, Qt's own server takes the port.
        const int port = 35501;
        std::unique_ptr<QCanBusDevice> qt = qt_client(port);
        QVERIFY(qt);
        std::string error;
        // Qt's server already listens on the port, so our host_bus must report PortTaken and not
        // start a second host.
        QCOMPARE(virtualcan::host_bus("127.0.0.1", port, error), virtualcan::HostResult::PortTaken);
        Listener ours(port);
        QVERIFY2(ours.client.open(error), error.c_str());
        QTest::qWait(100);
        // 0x643 goes out as 1603, and 0x5C3 from Qt comes back as 1475.
        QVERIFY(ours.client.send(frame(0x643, {0x00, 0x02})));
        QCOMPARE(read_all(*qt, 1), QStringList({"1603##0002"}));
        qt->writeFrame(QCanBusFrame(0x5C3, QByteArray::fromHex("01")));
        QCOMPARE(ours.take(1), QStringList({"1475##01"}));
        qt->disconnectDevice();
    }

    // Garbage from anybody on the bus: dropped by our host, our client and
    // Qt's client alike (the host passes no malformed line on), and the
    // frames after it still arrive.
    void malformed_lines_are_dropped_and_the_bus_goes_on() {
        const int port = 35502;
        Listener ours(port);
        std::string error;
        QVERIFY(ours.client.open(error));  // hosts the bus
        std::unique_ptr<QCanBusDevice> qt = qt_client(port);
        QVERIFY(qt);
        const int raw = raw_client(port);
        QVERIFY(raw >= 0);
        // The raw socket sends a connect line first, so the host counts it as a can0 client and
        // reads its frame lines.
        raw_write(raw, "connect:can0\n");
        // Every line here is refused: no fields, two fields, four fields, a bare '#', free text,
        // and a frame cut short after its flags.
        raw_write(raw, "can0:#\ncan0:##\ncan0:1##00#\n#\nhello\ncan0:1601#R\n");
        raw_write(raw, "can0:" + QByteArray(100000, '9') + "\n");  // far beyond any line
        // The 15 bytes are "can0:16" (7), a NUL (1) and "01##00\n" (7), so the NUL sits inside the
        // id.
        raw_write(raw, QByteArray("can0:16\0"
                                  "01##00\n",
                                  15));
        // Only this line is valid; the extra 20 ms in take and read_all would show anything from
        // the garbage that got through.
        raw_write(raw, "can0:1601##0002\n");
        QCOMPARE(ours.take(1), QStringList({"1601##0002"}));
        QCOMPARE(read_all(*qt, 1), QStringList({"1601##0002"}));
        // The malformed input must not have cost our client its connection.
        QVERIFY(ours.client.connected());

        // What a misbehaving host could send straight to a client.
        std::vector<char> garbage(64 * 1024);
        // i * 7919 % 251 takes every value from 0 to 250 in turn, NUL and newline among them, so
        // the block breaks into many lines of garbage.
        for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char(i * 7919 % 251);
        raw_write(raw, QByteArray("can0:") + QByteArray(garbage.data(), int(garbage.size())));
        // The leading newline ends whatever garbage line is still open, so "can0:1602##" arrives
        // as a line of its own.
        raw_write(raw, "\ncan0:1602##\n");
        QCOMPARE(ours.take(1), QStringList({"1602##"}));
        ::close(raw);
        qt->disconnectDevice();
    }
};

// The GUI-less main runs the tests under a QCoreApplication, since no window is needed.
QTEST_GUILESS_MAIN(TestVirtualCan)
#include "test_virtualcan.moc"

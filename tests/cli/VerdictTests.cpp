// The verdict of an update checked against what each device really did: simulated devices that each
// behave correctly but at random (accept, refuse or stay silent; answer at once or up to 1.2 s late;
// echo the commands or not; end their lines with CR, CR LF or LF CR) are updated at once, and every
// result is compared with the device's own transcript. Seeded: a failure names its seed, and
// TESSARO_VERDICT_SEED=<seed> replays it.

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "SimDevice.h"

namespace {

struct Behaviour {
    sim::UpdateAnswer answer;
    int delayMs;
    bool echo;
    sim::LineEnd lineEnd;
};

std::string Describe(const Behaviour& b) {
    const char* answers[] = {"accept", "refuse", "silent"};
    const char* ends[] = {"CR", "CR LF", "LF CR"};
    return std::string(answers[static_cast<int>(b.answer)]) + ", " + std::to_string(b.delayMs) + " ms" +
           (b.echo ? ", echo" : "") + ", " + ends[static_cast<int>(b.lineEnd)];
}

std::vector<Behaviour> RandomBehaviours(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> answer(0, 2), delay(0, 1200), echo(0, 1), end(0, 2);
    std::vector<Behaviour> behaviours;
    for (int i = 0; i < count; ++i)
        behaviours.push_back({static_cast<sim::UpdateAnswer>(answer(random)), delay(random),
                              echo(random) == 1, static_cast<sim::LineEnd>(end(random))});
    return behaviours;
}

bool Sent(const sim::TessaroSim& device, const std::string& line) {
    const auto replies = device.TranscriptSoFar().SentTexts(sim::SentKind::Reply);
    return std::find(replies.begin(), replies.end(), line) != replies.end();
}

bool Received(const QJsonObject& result, const QString& line) {
    for (const QJsonValue& a : result[QStringLiteral("answers")].toArray())
        if (a.toObject()[QStringLiteral("line")].toString() == line) return true;
    return false;
}

TEST(Verdicts, EveryResultIsWhatTheDeviceReallySaid) {
    const QByteArray given = qgetenv("TESSARO_VERDICT_SEED");
    const unsigned seed = given.isEmpty() ? std::random_device{}() : given.toUInt();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TESSARO_VERDICT_SEED replays it)");
    constexpr int kDevices = 16;
    const std::vector<Behaviour> behaviours = RandomBehaviours(seed, kDevices);

    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    QStringList args{"update", "--latest", "--yes", "--json"};
    for (const Behaviour& b : behaviours) {
        sim::SimOptions options;
        options.update = b.answer;
        options.replyDelayMs = b.delayMs;
        options.echo = b.echo;
        options.lineEnd = b.lineEnd;
        devices.push_back(StartDevice(options));
        args << QString::fromStdString(devices.back()->SlavePath());
    }
    const CliResult run = CliProcess(args).Wait(60000);
    ASSERT_EQ(run.json.size(), kDevices) << run.out.constData() << run.err.constData();

    const QString accepted = QString::fromStdString(sim::SimOptions{}.acceptText);
    const QString refused = QString::fromStdString(sim::SimOptions{}.refuseText);
    for (int i = 0; i < kDevices; ++i) {
        const Behaviour& b = behaviours[static_cast<size_t>(i)];
        const sim::TessaroSim& device = *devices[static_cast<size_t>(i)];
        const QString path = QString::fromStdString(device.SlavePath());
        const auto found = std::find_if(run.json.begin(), run.json.end(),
                                        [&](const QJsonObject& o) { return o["path"].toString() == path; });
        ASSERT_NE(found, run.json.end()) << path.toStdString();
        const QJsonObject& r = *found;
        const std::string result = r["result"].toString().toStdString();
        SCOPED_TRACE("device " + std::to_string(i) + " (" + Describe(b) + "): " + result + " " +
                     r["message"].toString().toStdString());

        // Never a verdict the device did not give.
        if (result == "accepted") {
            EXPECT_TRUE(Sent(device, accepted.toStdString()));
        }
        if (result == "refused") {
            EXPECT_TRUE(Sent(device, refused.toStdString()));
        }
        EXPECT_TRUE(result == "accepted" || result == "refused" || result == "no-answer");
        // An answer that reached the program before the port closed decides, however late it came.
        if (Received(r, accepted)) {
            EXPECT_EQ(result, "accepted");
        }
        if (Received(r, refused)) {
            EXPECT_EQ(result, "refused");
        }
        // A prompt device's answer is always in time.
        if (b.delayMs <= 300 && b.answer == sim::UpdateAnswer::Accept) {
            EXPECT_EQ(result, "accepted");
        }
        if (b.delayMs <= 300 && b.answer == sim::UpdateAnswer::Refuse) {
            EXPECT_EQ(result, "refused");
        }
        if (b.answer == sim::UpdateAnswer::Silent) {
            EXPECT_EQ(result, "no-answer");
        }
    }
}

// The slow refusing devices that were once reported accepted: the late "SD PST OK" arrives while the
// update command is at the head, and reads like an acceptance (its first blank at position 3).
TEST(Verdicts, LateAnswerToAnotherCommandIsNeverTheUpdatesAnswer) {
    std::vector<std::unique_ptr<sim::TessaroSim>> devices;
    QStringList args{"update", "--latest", "--yes", "--json"};
    const struct {
        sim::UpdateAnswer answer;
        int delayMs;
        const char* result;
    } cases[] = {{sim::UpdateAnswer::Refuse, 350, "refused"},
                 {sim::UpdateAnswer::Refuse, 500, "refused"},
                 {sim::UpdateAnswer::Silent, 500, "no-answer"}};
    for (const auto& c : cases) {
        sim::SimOptions options;
        options.update = c.answer;
        options.replyDelayMs = c.delayMs;
        devices.push_back(StartDevice(options));
        args << QString::fromStdString(devices.back()->SlavePath());
    }
    const CliResult run = CliProcess(args).Wait(60000);
    ASSERT_EQ(run.json.size(), 3) << run.out.constData() << run.err.constData();
    for (size_t i = 0; i < devices.size(); ++i) {
        const QString path = QString::fromStdString(devices[i]->SlavePath());
        for (const QJsonObject& r : run.json)
            if (r["path"].toString() == path) {
                EXPECT_EQ(r["result"].toString().toStdString(), cases[i].result)
                    << cases[i].delayMs << " ms: " << r["message"].toString().toStdString();
            }
    }
}

// An acceptance that comes after the update command's window but before the port closes decides, with
// a note that it came late: a second update must not be invited.
TEST(Verdicts, AcceptanceAfterTheReplyWindowCountsWithANote) {
    sim::SimOptions options;
    options.replyDelayMs =
        500; // "SD UPD" goes out at 500 ms, its window ends at 800, the port closes at 1200
    auto device = StartDevice(options);
    const CliResult run =
        CliProcess({"update", "--latest", "--yes", "--json", QString::fromStdString(device->SlavePath())})
            .Wait(60000);
    ASSERT_EQ(run.json.size(), 1) << run.out.constData() << run.err.constData();
    EXPECT_EQ(run.json[0]["result"].toString(), "accepted");
    EXPECT_TRUE(run.json[0]["message"].toString().contains("after the update command's reply window"))
        << run.json[0]["message"].toString().toStdString();
}

} // namespace

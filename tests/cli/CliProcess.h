#pragma once

// tessaro-update run as a program: arguments, standard input, and what it wrote, with every line of
// standard output parsed as JSON.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> json; // every line of standard output, parsed
    bool allLinesJson = true;
};

// How a run starts, beyond its arguments.
struct CliStart {
    QByteArray input{};   // all of standard input: it is closed after this
    QString outputFile{}; // standard output goes to this file when one is named
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// A run of the program, started at once so that several can go side by side.
class CliProcess {
public:
    explicit CliProcess(const QStringList& arguments, const CliStart& start = {}) {
        process.setProgram(QStringLiteral(TESSARO_UPDATE_PROGRAM));
        process.setArguments(arguments);
        process.setProcessEnvironment(start.environment);
        if (!start.outputFile.isEmpty()) process.setStandardOutputFile(start.outputFile);
        process.start();
        process.write(start.input);
        process.closeWriteChannel();
    }
    // Ctrl-C, as a terminal sends it.
    void Interrupt() { Signal(SIGINT); }
    void Signal(int signalNumber) { ::kill(static_cast<pid_t>(process.processId()), signalNumber); }
    CliResult Wait(int timeoutMs = 30000) {
        CliResult r;
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "tessaro-update did not end";
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        for (const QByteArray& line : r.out.split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (!doc.isObject()) r.allLinesJson = false;
            r.json.append(doc.object());
        }
        return r;
    }
    QProcess process;
};

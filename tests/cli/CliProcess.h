#pragma once

// tessaro-update run as a program: arguments, standard input, and what it wrote, with every line of
// standard output parsed as JSON.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> json; // every line of standard output, parsed
    bool allLinesJson = true;
};

class CliProcess {
public:
    explicit CliProcess(const QStringList& arguments, const QByteArray& input = {}) {
        process.setProgram(QStringLiteral(TESSARO_UPDATE_PROGRAM));
        process.setArguments(arguments);
        process.start();
        process.write(input);
        process.closeWriteChannel();
    }
    CliResult Wait(int timeoutMs = 30000) {
        CliResult r;
        if (!process.waitForFinished(timeoutMs)) {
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

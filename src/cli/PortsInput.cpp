/*
 * Builds the final port list from the PORT arguments and the text of standard input, which the
 * caller reads and passes in.
 */
#include "cli/PortsInput.h"

#include <cstdio>

#include "platform/text/EscapedText.h"

QStringList PortsFromLines(const QByteArray& input) {
    QStringList ports;
    for (const QByteArray& raw : input.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        ports.append(line);
    }
    return ports;
}

QStringList ExpandPortArguments(const QStringList& ports, const QByteArray& input, QString* error) {
    QStringList expanded;
    for (const QString& port : ports) {
        if (port == u"-")
            expanded += PortsFromLines(input);
        else
            expanded.append(port);
    }
    // Checked after expansion, so a port named both as an argument and in the input is caught. The
    // search starts at i + 1, so a hit is at least 1 and none is -1.
    for (qsizetype i = 0; i < expanded.size(); ++i)
        if (expanded.indexOf(expanded[i], i + 1) > 0) {
            if (error) *error = QStringLiteral("port \"%1\" is given twice").arg(EscapedText(expanded[i]));
            return {};
        }
    return expanded;
}

std::optional<QByteArray> ReadStandardInput() {
    QByteArray input;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        input.append(buffer, static_cast<qsizetype>(n));
    // fread gives 0 at the end and on an error alike; what was read before an error is dropped.
    if (std::ferror(stdin)) return std::nullopt;
    return input;
}

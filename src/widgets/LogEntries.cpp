#include "widgets/LogEntries.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include "widgets/TRichEditLog.h"

namespace {

constexpr int kSymbolCharset = 2;

int LastLine(const TRichEditLog& log) {
    const int count = log.LinesCount();
    return count > 0 ? count - 1 : 0;
}

} // namespace

void WriteMarkedLogEntry(TRichEditLog& log, const QString& text, TColor color) {
    TRichEditLog::EditBlock block(log);
    const int n = LastLine(log);
    log.SetSelStart(log.LineIndex(n));
    log.SetSelLength(0);
    log.SelAttributes.SetColor(color);
    log.SetSelText(TRichEditLog::VisibleLineText(text));
    log.SetSelLength(0);
    log.SelAttributes.SetName(LogMarkerFont());
    log.SelAttributes.SetCharset(kSymbolCharset);
    log.SetSelText(LogMarker());
    log.SetSelLength(0);
    log.SelAttributes.SetName(log.Font().Name);
    log.SelAttributes.SetCharset(log.Font().Charset);
    log.LinesAdd(QString());
}

void WriteEchoLogEntry(TRichEditLog& log, const QString& text) {
    TRichEditLog::EditBlock block(log);
    const int n = LastLine(log);
    const QString line = log.Line(n) + TRichEditLog::VisibleLineText(text);
    log.SetSelStart(log.LineIndex(n));
    log.SelAttributes.SetColor(clBlue);
    log.SetLine(n, line);
    log.LinesAdd(QString());
}

bool FontFamilyResolves(const QString& family) {
    return QFontDatabase::hasFamily(family) &&
           QFontInfo(QFont(family)).family().compare(family, Qt::CaseInsensitive) == 0;
}

QString LogMarkerFont() {
    return QStringLiteral("Webdings");
}

QString LogMarkerFor(bool markerFontResolves) {
    return markerFontResolves ? QStringLiteral("~") : QString(QChar(0x25C2));
}

QString LogMarker() {
    // Fonts do not come and go while the program runs: asked once, after the application exists.
    static const QString marker = LogMarkerFor(FontFamilyResolves(LogMarkerFont()));
    return marker;
}

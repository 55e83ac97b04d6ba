/*
 * Writes history records as a JUnit XML report. RecordsJunit groups the records by host and file,
 * sorts each group by start time, adds up its counts and times, and only then writes the XML,
 * because the totals are attributes of elements that open before their cases. JunitOutcomeOf
 * decides both the counts and the element WriteCase puts in a case, which keeps the two in
 * agreement. Record text reaches the writer through XmlText, by way of Attribute and Property or
 * directly for a failure's body.
 */
#include "results/HistoryJunit.h"

#include <QXmlStreamWriter>

#include <map>
#include <optional>

#include "platform/text/WallTime.h"
#include "sessions/DeviceReport.h"

namespace {

// Whether a record's result is one a session gives (not cut-off, open, or a newer program's name).
bool IsSessionResult(const QString& name) {
    // The loop tries the enumerators from 0 up to NotRecorded. One placed after NotRecorded would
    // not be recognised, and JunitOutcomeOf would then count its records as skipped unless an
    // earlier rule there applied.
    for (int i = 0; i <= static_cast<int>(DeviceResult::NotRecorded); ++i)
        if (ResultName(static_cast<DeviceResult>(i)) == name) return true;
    return false;
}

// Text as XML 1.0 can hold it: a control character (but tab, line feed and carriage return), a lone
// surrogate and U+FFFE/U+FFFF become \xNN (\uNNNN) escapes; everything else stays as it is (the
// writer escapes <, & and quotes).
QString XmlText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // Each half of a surrogate pair is judged when its own turn comes, so the high half looks
        // ahead and the low half looks back. The index checks keep a half at either end of the
        // text from reading past it.
        const bool paired = (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ||
                            (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate());
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            out += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0').toUpper();
        else if (u == 0xFFFE || u == 0xFFFF || (c.isSurrogate() && !paired))
            out += QStringLiteral("\\u") + QString::number(u, 16).rightJustified(4, u'0').toUpper();
        else
            out += c;
    }
    return out;
}

// Attributes must follow writeStartElement directly, before any child element or text, since the
// writer closes the start tag at that point.
void Attribute(QXmlStreamWriter& w, const char* name, const QString& value) {
    w.writeAttribute(QLatin1String(name), XmlText(value));
}

void Property(QXmlStreamWriter& w, const char* name, const QString& value) {
    w.writeStartElement(QStringLiteral("property"));
    Attribute(w, "name", QLatin1String(name));
    Attribute(w, "value", value);
    w.writeEndElement();
}

// An attempt without a valid start or end counts as 0 seconds, so an open one still gets a time
// attribute and adds nothing to the sums. From 05:00:00.000 to 05:00:02.500 is 2500 ms, or 2.5.
double Seconds(const ResultRecord& r) {
    return r.started.isValid() && r.ended.isValid() ? static_cast<double>(r.started.msecsTo(r.ended)) / 1000.0
                                                    : 0.0;
}

// Fixed notation with three decimals: 2.5 becomes "2.500", with a point whatever the locale and
// never an exponent.
QString SecondsText(double seconds) {
    return QString::number(seconds, 'f', 3);
}

// What a test case's failure or skip says: the record's reason, else its result.
QString Reason(const ResultRecord& r) {
    if (!r.message.isEmpty()) return r.message;
    if (r.result.isEmpty())
        return QStringLiteral("still open: its update command went out and no result came yet");
    return r.result;
}

// One station and file with their cases. The cases are pointers into the list given to
// RecordsJunit, so a Suite must not outlive that list. first is the earliest valid start and stays
// invalid when no case has one.
struct Suite {
    QString station;
    QString file;
    QList<const ResultRecord*> cases;
    int failures = 0;
    int skipped = 0;
    double seconds = 0;
    QDateTime first;
};

QString SuiteName(const Suite& s) {
    return s.station + QStringLiteral(" / ") + (s.file.isEmpty() ? QStringLiteral("(no file)") : s.file);
}

// Writes one case: its attributes, then its properties, then the failure or skipped element if
// there is one. Optional values are left out when empty, while the result is written even when
// empty, which marks an attempt that is still open.
void WriteCase(QXmlStreamWriter& w, const Suite& suite, const ResultRecord& r) {
    w.writeStartElement(QStringLiteral("testcase"));
    Attribute(w, "name", JunitUnitName(r));
    Attribute(w, "classname", SuiteName(suite));
    Attribute(w, "time", SecondsText(Seconds(r)));
    w.writeStartElement(QStringLiteral("properties"));
    Property(w, "station", r.host);
    Property(w, "started", IsoTime(r.started));
    if (r.ended.isValid()) Property(w, "ended", IsoTime(r.ended));
    Property(w, "record", r.uid);
    Property(w, "command", r.command);
    Property(w, "result", r.result);
    if (!r.verify.isEmpty()) Property(w, "verify", r.verify);
    Property(w, "attempt", QString::number(r.attempt));
    Property(w, "identity", r.identity);
    if (!r.label.isEmpty()) Property(w, "label", r.label);
    if (!r.usbSerial.isEmpty()) Property(w, "usb_serial", r.usbSerial);
    if (!r.usbPort.isEmpty()) Property(w, "usb_port", r.usbPort);
    Property(w, "path", r.path);
    if (!r.versionBefore.isEmpty()) Property(w, "version_before", r.versionBefore);
    if (!r.versionAfter.isEmpty()) Property(w, "version_after", r.versionAfter);
    w.writeEndElement();
    switch (JunitOutcomeOf(r)) {
    case JunitOutcome::Passed:
        break;
    case JunitOutcome::Failed:
        w.writeStartElement(QStringLiteral("failure"));
        Attribute(w, "message", Reason(r));
        Attribute(w, "type", r.result);
        // The body repeats the reason as its first line and puts each note on a line of its own;
        // the message attribute holds the reason alone.
        w.writeCharacters(XmlText((QStringList{Reason(r)} + r.notes).join(u'\n')));
        w.writeEndElement();
        break;
    case JunitOutcome::Skipped:
        w.writeStartElement(QStringLiteral("skipped"));
        // The result is put before the reason only when it adds something. Result "held" with
        // message "port busy" gives "held: port busy"; without a message Reason already returns
        // "held", and it is not written twice.
        Attribute(w, "message",
                  r.result.isEmpty() || Reason(r) == r.result ? Reason(r)
                                                              : r.result + QStringLiteral(": ") + Reason(r));
        w.writeEndElement();
        break;
    }
    w.writeEndElement();
}

} // namespace

// The order of the tests matters: the directory rule comes first, so such a record is skipped even
// if its result is a failure. For an accepted update only the two named verify values change the
// outcome; anything else, the empty text included, passes.
JunitOutcome JunitOutcomeOf(const ResultRecord& r) {
    if (r.command == u"dir") return JunitOutcome::Skipped; // a directory run decides nothing of a unit
    if (r.result == ResultName(DeviceResult::Accepted))
        return r.verify == u"not-checked" ? JunitOutcome::Skipped
               : r.verify == u"not-back"  ? JunitOutcome::Failed
                                          : JunitOutcome::Passed;
    // Held: nothing was sent; cut-off, an open attempt or a name this program does not know decide
    // nothing here.
    if (r.result == ResultName(DeviceResult::Held) || !IsSessionResult(r.result))
        return JunitOutcome::Skipped;
    // Only names known to IsSessionResult get here, so VerdictOf is not left to judge a name from
    // a newer program. A known result that is no failure, and is neither accepted nor held, is
    // skipped.
    return VerdictOf(r.result) == Verdict::Failed ? JunitOutcome::Failed : JunitOutcome::Skipped;
}

// The first text that is not empty wins, so a label hides the serial number, and the uid names the
// case only when all five are empty.
QString JunitUnitName(const ResultRecord& r) {
    for (const QString* name : {&r.label, &r.usbSerial, &r.usbPort, &r.path, &r.identity})
        if (!name->isEmpty()) return *name;
    return r.uid;
}

QByteArray RecordsJunit(const QList<ResultRecord>& records) {
    std::map<std::pair<QString, QString>, Suite> suites; // by station and file, in name order
    for (const ResultRecord& r : records) {
        // The first record of a station and file creates its suite; later ones find the same one.
        // Taking the address is sound because the caller's list is const and does not change
        // during the call.
        Suite& s = suites[{r.host, r.file}];
        s.station = r.host;
        s.file = r.file;
        s.cases.append(&r);
    }
    int tests = 0, failures = 0, skipped = 0;
    double seconds = 0;
    for (auto& [key, s] : suites) {
        // The sort is stable, so attempts with the same start keep the order they have in the
        // input.
        std::stable_sort(s.cases.begin(), s.cases.end(), [](const ResultRecord* a, const ResultRecord* b) {
            return a->started < b->started;
        });
        for (const ResultRecord* r : s.cases) {
            const JunitOutcome outcome = JunitOutcomeOf(*r);
            // A passed case raises neither count; passes are what remains of tests after failures
            // and skips.
            s.failures += outcome == JunitOutcome::Failed ? 1 : 0;
            s.skipped += outcome == JunitOutcome::Skipped ? 1 : 0;
            s.seconds += Seconds(*r);
            if (r->started.isValid() && (!s.first.isValid() || r->started < s.first)) s.first = r->started;
        }
        tests += static_cast<int>(s.cases.size());
        failures += s.failures;
        skipped += s.skipped;
        seconds += s.seconds;
    }

    QByteArray xml;
    // The writer encodes into the byte array as UTF-8. An empty record list still gives a complete
    // document, with a testsuites element whose counts are 0.
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("testsuites"));
    Attribute(w, "name", QStringLiteral("tessaro-update history"));
    Attribute(w, "tests", QString::number(tests));
    Attribute(w, "failures", QString::number(failures));
    Attribute(w, "errors", QStringLiteral("0"));
    Attribute(w, "skipped", QString::number(skipped));
    Attribute(w, "time", SecondsText(seconds));
    for (const auto& [key, s] : suites) {
        w.writeStartElement(QStringLiteral("testsuite"));
        Attribute(w, "name", SuiteName(s));
        Attribute(w, "tests", QString::number(s.cases.size()));
        Attribute(w, "failures", QString::number(s.failures));
        Attribute(w, "errors", QStringLiteral("0"));
        Attribute(w, "skipped", QString::number(s.skipped));
        Attribute(w, "time", SecondsText(s.seconds));
        // JUnit's own timestamp has no offset: the station's local time, as its records were made.
        if (s.first.isValid())
            Attribute(w, "timestamp", s.first.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        Attribute(w, "hostname", s.station);
        w.writeStartElement(QStringLiteral("properties"));
        Property(w, "station", s.station);
        Property(w, "file", s.file);
        w.writeEndElement();
        for (const ResultRecord* r : s.cases)
            WriteCase(w, s, *r);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

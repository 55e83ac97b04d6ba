/*
 * Makes a self-signed authority with openssl and then signs further certificates with its key. The
 * constructor settles `ok_`, and Issue() does nothing unless that is set. Each openssl run goes
 * through Openssl(), which overwrites one shared openssl.out in the folder and leaves the reason
 * for a failure in `why_`.
 */
#include "TestAuthority.h"

#include <QDir>
#include <QFile>

#include "SpawnedProgram.h"

namespace {

// Elliptic-curve keys: made at once, where RSA keys take a while.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

TestAuthority::TestAuthority(QString folder, const QString& name) : folder_(std::move(folder)) {
    if (!QDir().mkpath(folder_)) {
        why_ = QStringLiteral("cannot make the folder ") + folder_;
        return;
    }
    // With -x509, req writes a self-signed certificate instead of a signing request.
    ok_ = Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey +
                  QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                              QStringLiteral("/CN=") + name, QStringLiteral("-keyout"),
                              folder_ + QStringLiteral("/ca.key"), QStringLiteral("-out"), Certificate()});
}

bool TestAuthority::Openssl(const QStringList& arguments) {
    QString output;
    if (RunSpawned(QStringList{QStringLiteral("openssl")} + arguments,
                   folder_ + QStringLiteral("/openssl.out"), &output))
        return true;
    // The two-argument arg() fills both places in one pass, so a "%1" inside openssl's output
    // stays as it is.
    why_ = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), output);
    return false;
}

TestAuthority::Issued TestAuthority::Issue(const QString& baseName, const QString& commonName,
                                           const QString& altNames) {
    // `why_` still holds the constructor's reason here.
    if (!ok_) return {};
    const QString base = folder_ + u'/' + baseName;
    // The extensions for signing: altNames "DNS:localhost" gives the lines "basicConstraints =
    // CA:FALSE" and "subjectAltName = DNS:localhost"; empty altNames leave the second line blank.
    QFile extensions(base + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write(
            QStringLiteral("basicConstraints = CA:FALSE\n%1")
                .arg(altNames.isEmpty() ? QString() : QStringLiteral("subjectAltName = ") + altNames)
                .toUtf8() +
            '\n') < 0) {
        why_ = QStringLiteral("cannot write ") + extensions.fileName();
        return {};
    }
    // Closing flushes the text to disk, where the openssl process reads it through -extfile.
    extensions.close();
    // Two steps, a new key with its request and then the signing; the second is skipped when the
    // first fails. A failure here leaves `ok_` set, so only the empty paths show it.
    if (!Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kNewKey +
                 QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                             QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"),
                             base + QStringLiteral(".csr")}) ||
        !Openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  base + QStringLiteral(".csr"), QStringLiteral("-CA"), Certificate(),
                  QStringLiteral("-CAkey"), folder_ + QStringLiteral("/ca.key"),
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), extensions.fileName(), QStringLiteral("-out"),
                  base + QStringLiteral(".crt")}))
        return {};
    // libpq and the server take a key that is the owner's alone.
    QFile::setPermissions(base + QStringLiteral(".key"), QFile::ReadOwner | QFile::WriteOwner);
    return {base + QStringLiteral(".crt"), base + QStringLiteral(".key")};
}

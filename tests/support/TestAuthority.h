#pragma once

// A certificate authority of a test's own, made with the openssl program in a folder of its own: it
// issues server certificates (for the loopback address) and client certificates (a role's name as
// the common name), each with its key, mode 0600.

#include <QString>

class TestAuthority {
public:
    // `folder` holds the authority's files; `name` is its common name.
    TestAuthority(QString folder, const QString& name);

    // Whether it was made; else Why() says what failed (no openssl, ...).
    bool Ok() const { return ok_; }
    const QString& Why() const { return why_; }
    // The authority's certificate: what a server or client trusts (sslrootcert, ssl_ca_file).
    QString Certificate() const { return folder_ + QStringLiteral("/ca.crt"); }

    struct Issued {
        QString certificate;
        QString key;
    };
    // A certificate for `commonName` (with subjectAltName `altNames` for a server, such as
    // "DNS:localhost,IP:127.0.0.1"; empty for a client), as `baseName`.crt and `baseName`.key in the
    // folder. Empty paths when it could not be made (Why() says why).
    Issued Issue(const QString& baseName, const QString& commonName, const QString& altNames = {});

private:
    bool Openssl(const QStringList& arguments);

    QString folder_;
    bool ok_ = false;
    QString why_;
};

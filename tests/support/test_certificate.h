// A certificate for 127.0.0.1 (and "localhost") made with the openssl command for one test: a
// self-signed certificate, so it is its own CA for a client told to trust it.
#pragma once

#include <QString>
#include <optional>

struct TestCertificate {
    QString cert_file; // PEM certificate, also the CA file to trust
    QString key_file;  // PEM private key
};

// Writes both files into `dir`; absent when openssl fails.
std::optional<TestCertificate> make_test_certificate(const QString& dir);

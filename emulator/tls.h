// The secure port's certificate: made at start (self-signed, for 127.0.0.1 and localhost) or read
// from given files.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace trovel::emulator {

struct TlsIdentity {
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string certificatePem;
};

// A fresh key and a self-signed certificate whose names cover 127.0.0.1, ::1, localhost and
// the given host.
bool makeSelfSignedIdentity(const std::string& host, TlsIdentity& out, std::string* error);
bool loadIdentity(const std::string& certFile, const std::string& keyFile, TlsIdentity& out,
                  std::string* error);

}  // namespace trovel::emulator

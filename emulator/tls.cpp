// Self-signed certificates with OpenSSL's own API, and PEM files.
#include "emulator/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace trovel::emulator {
namespace {

// Fills the caller's TlsIdentity with a certificate and its private key, either made on the spot
// or read from two PEM files. makeSelfSignedIdentity sets every field and extension first and
// signs last, since the signature covers them all; loadIdentity reads both files and then checks
// that they belong together. Both finish by keeping the certificate's PEM text as well. A failure
// returns false with a reason in error, if given, and may leave the identity partly filled.
std::string opensslError(const char* what) {
    char buffer[256];
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

// The context names the certificate as both issuer and subject, which lets the value "hash" be
// worked out from its own public key. X509_add_ext stores a copy, so the extension made here is
// freed either way.
bool addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

std::string toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text must be copied before BIO_free.
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

bool makeSelfSignedIdentity(const std::string& host, TlsIdentity& out, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = opensslError(what);
        return false;
    };
    out.key.reset(EVP_EC_gen("P-256"));
    if (!out.key) return fail("cannot make a key");
    out.certificate.reset(X509_new());
    X509* cert = out.certificate.get();
    if (!cert) return fail("cannot make a certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // A clear top bit lets the positive serial fit in 16 DER bytes, without a leading zero byte:
    // 0xf3 becomes 0x73.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting a day back lets clients whose clocks run behind accept the certificate at once.
    X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_set_pubkey(cert, out.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Trovel"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("trovel-emulator"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    std::string san = "IP:127.0.0.1,IP:::1,DNS:localhost";
    if (!host.empty() && host != "127.0.0.1" && host != "::1" && host != "localhost")
        san +=
            (host.find_first_not_of("0123456789.:") == std::string::npos ? ",IP:" : ",DNS:") + host;
    // The "hash" extension needs the public key set above.
    if (!addExtension(cert, NID_subject_alt_name, san) ||
        !addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !addExtension(cert, NID_ext_key_usage, "serverAuth") ||
        !addExtension(cert, NID_subject_key_identifier, "hash"))
        return fail("cannot name the certificate");
    if (X509_sign(cert, out.key.get(), EVP_sha256()) <= 0)
        return fail("cannot sign the certificate");
    out.certificatePem = toPem(cert);
    return true;
}

bool loadIdentity(const std::string& certFile, const std::string& keyFile, TlsIdentity& out,
                  std::string* error) {
    FILE* f = std::fopen(certFile.c_str(), "r");
    if (!f) {
        if (error) *error = "cannot read " + certFile;
        return false;
    }
    out.certificate.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    f = std::fopen(keyFile.c_str(), "r");
    if (!f) {
        if (error) *error = "cannot read " + keyFile;
        return false;
    }
    out.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    // Both parse results are checked here, after both files are closed.
    if (!out.certificate || !out.key) {
        if (error) *error = opensslError("cannot read the certificate or key");
        return false;
    }
    if (X509_check_private_key(out.certificate.get(), out.key.get()) != 1) {
        if (error) *error = "the key does not belong to the certificate";
        return false;
    }
    out.certificatePem = toPem(out.certificate.get());
    return true;
}

}  // namespace trovel::emulator

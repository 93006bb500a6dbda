/*
 * Builds a two-level certificate chain in memory with OpenSSL and writes it as PEM files. The
 * authority is made first and signs itself; its certificate and key then sign the server's.
 * Failures reported through check() become exceptions, and the unique_ptr owners release what was
 * built so far. The authority's private key is never written, so nothing more can be signed by it
 * after the call.
 */
#include "sim/test_certificates.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/platform.h"

namespace varnelo::sim {

namespace {

// One overloaded deleter serves all the handle types. unique_ptr does not call it for null, so
// fclose never gets a null file.
struct Deleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(std::FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// `value` is in OpenSSL's configuration syntax. The context supplies the certificates that "hash"
// and "keyid" are worked out from, so the subject's public key must be set before. X509_add_ext
// stores a copy, which is why `ext` is still freed here; -1 appends.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// With a null issuer the certificate is self-signed by `key` and marked as an authority; otherwise
// it is a server certificate signed by `issuer_key`.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    Cert cert(X509_new());
    check(cert != nullptr, "allocation");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial within 16 bytes in DER, where a leading 0xFF would
    // need an extra zero byte to stay positive; it becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
          "serial");
    BN_free(bn);
    // Valid from an hour ago, so a clock slightly behind still accepts it, until 604800 seconds
    // (seven days) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Varnelo tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, so the subject has to be filled
    // in by this point.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's size, hence the test for more than zero.
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "signature");
    return cert;
}

std::unique_ptr<std::FILE, Deleter> open_for_writing(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, Deleter> file(std::fopen(platform::utf8_of(path).c_str(), "wb"));
    check(file != nullptr, "cannot write file");
    return file;
}

}  // namespace

TestCertificates write_test_certificates(const std::filesystem::path& dir) {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Varnelo test CA", nullptr, nullptr);
    Key server_key = make_key();
    Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());

    TestCertificates files{dir / "test-ca.pem", dir / "server-cert.pem", dir / "server-key.pem"};
    // The temporary file handle closes at the end of each statement, before the next file is
    // opened.
    check(PEM_write_X509(open_for_writing(files.ca_cert).get(), ca.get()) == 1, "write CA");
    check(PEM_write_X509(open_for_writing(files.server_cert).get(), server.get()) == 1,
          "write certificate");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    check(PEM_write_PrivateKey(open_for_writing(files.server_key).get(), server_key.get(), nullptr,
                               nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    return files;
}

}  // namespace varnelo::sim

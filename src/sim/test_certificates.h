#pragma once

#include <filesystem>

namespace varnelo::sim {

// PEM files of a throw-away certificate authority and of a server certificate it signed for
// 127.0.0.1 and localhost. Made fresh on each call; for tests of certificate verification.
struct TestCertificates {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Writes the three files into `dir`; throws std::runtime_error when OpenSSL fails.
TestCertificates write_test_certificates(const std::filesystem::path& dir);

}  // namespace varnelo::sim

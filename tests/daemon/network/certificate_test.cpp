#include "network/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "network/openssl_handles.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::network {
namespace {

X509Handle parse_certificate(const std::string& pem) {
    BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Handle(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::vector<std::string> dns_names(X509* certificate) {
    std::vector<std::string> names;
    auto* general_names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int index = 0; index < sk_GENERAL_NAME_num(general_names); ++index) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general_names, index);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               ASN1_STRING_length(text));
        }
    }
    GENERAL_NAMES_free(general_names);
    return names;
}

TEST(GenerateSelfSignedCertificate, MakesASignedP256CertificateForBothNames) {
    auto pair = generate_self_signed_certificate();
    ASSERT_TRUE(pair.has_value()) << pair.error();

    EXPECT_TRUE(pair->certificate_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(pair->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));

    X509Handle certificate = parse_certificate(pair->certificate_pem);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(dns_names(certificate.get()),
              (std::vector<std::string>{"vemtod.local", "localhost"}));
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_check_issued(certificate.get(), certificate.get()), X509_V_OK);

    BioHandle key_bio(BIO_new_mem_buf(pair->key_pem.data(), -1));
    KeyHandle key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    char group[32] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
    KeyHandle public_key(X509_get_pubkey(certificate.get()));
    EXPECT_EQ(X509_verify(certificate.get(), public_key.get()), 1);
}

TEST(GenerateSelfSignedCertificate, EveryCallMakesANewKey) {
    auto first = generate_self_signed_certificate();
    auto second = generate_self_signed_certificate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->key_pem, second->key_pem);
    EXPECT_NE(first->certificate_pem, second->certificate_pem);
}

TEST(CreateCertificates, WritesTheCertificateThenAPrivateKeyAndNeverOverwrites) {
    vemto_test::TempDir directory;
    vemto_lib::settings::SharedSection shared;
    shared.vemto_directory = directory.path();
    std::filesystem::create_directories(directory / "certs");
    const auto certificate_path = directory / "certs" / "daemon.cert";
    const auto key_path = directory / "certs" / "daemon.key";

    {
        const vemto_test::LogCapture log("vemto::daemon::network::certificate");
        ASSERT_TRUE(create_certificates(shared).has_value());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Generate daemon cert.",
                                                         "info Generate daemon key."}));
    }
    struct stat key_status {};
    ASSERT_EQ(::stat(key_path.c_str(), &key_status), 0);
    EXPECT_EQ(key_status.st_mode & 0777, 0600u);
    const std::string certificate = vemto_test::read_file(certificate_path);
    EXPECT_TRUE(parse_certificate(certificate));

    // The key is gone but the certificate stays: it is not overwritten, and no key is written.
    std::filesystem::remove(key_path);
    auto refused = create_certificates(shared);
    ASSERT_FALSE(refused.has_value());
    const auto* io_path =
        std::get_if<vemto_lib::error::LibraryError::IoPath>(&refused.error().variant);
    ASSERT_NE(io_path, nullptr);
    EXPECT_EQ(io_path->context, "creating certificate");
    EXPECT_EQ(io_path->path, certificate_path);
    EXPECT_EQ(vemto_test::read_file(certificate_path), certificate);
    EXPECT_FALSE(std::filesystem::exists(key_path));
}

}  // namespace
}  // namespace vemto::daemon::network

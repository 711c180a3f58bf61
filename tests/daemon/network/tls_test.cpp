#include "network/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <string>

#include "daemon/network/generated_acceptor.hpp"
#include "network/certificate.hpp"
#include "network/pem.hpp"
#include "support/temp_dir.hpp"

namespace vemto::daemon::network {
namespace {

using vemto_test::TempDir;
using vemto_test::write_file;

// PEM text written by one of OpenSSL's writers.
std::string pem_of(const std::function<int(BIO*)>& writer) {
    BioHandle bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(writer(bio.get()), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificate_pem_for(EVP_PKEY* key) {
    X509Handle certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    X509_sign(certificate.get(), key, EVP_sha256());
    return pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
}

std::string traditional_pem(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr) {
    return pem_of([&](BIO* bio) {
        char password[] = "secret";
        return PEM_write_bio_PrivateKey_traditional(bio, key, cipher,
                                                    reinterpret_cast<unsigned char*>(password),
                                                    cipher ? 6 : 0, nullptr, nullptr);
    });
}

std::string pkcs8_pem(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr) {
    return pem_of([&](BIO* bio) {
        char password[] = "secret";
        return PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, password, cipher ? 6 : 0, nullptr,
                                             nullptr);
    });
}

struct KeyFormatCase {
    const char* name;
    std::function<KeyHandle()> make_key;
    std::function<std::string(EVP_PKEY*)> write_key;
    const char* label;
};

class PrivateKeyFormats : public ::testing::TestWithParam<KeyFormatCase> {};

TEST_P(PrivateKeyFormats, AreLoadedAndBuildAnAcceptor) {
    const KeyFormatCase& format = GetParam();
    TempDir directory;
    KeyHandle original = format.make_key();
    const std::string key_text = format.write_key(original.get());
    ASSERT_NE(key_text.find(format.label), std::string::npos) << key_text;
    write_file(directory / "key.pem", "leading text\n" + key_text);
    write_file(directory / "cert.pem", certificate_pem_for(original.get()));

    auto key = read_private_key(directory / "key.pem");
    ASSERT_TRUE(key.has_value()) << key.error().text;
    EXPECT_EQ(EVP_PKEY_eq(key->get(), original.get()), 1);
    auto chain = read_certificate_chain(directory / "cert.pem");
    ASSERT_TRUE(chain.has_value());
    EXPECT_TRUE(build_tls_acceptor(*chain, *key).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Tls, PrivateKeyFormats,
    ::testing::Values(
        KeyFormatCase{"Pkcs8", [] { return KeyHandle(EVP_EC_gen("P-256")); },
                      [](EVP_PKEY* key) { return pkcs8_pem(key); }, "BEGIN PRIVATE KEY"},
        KeyFormatCase{"Sec1", [] { return KeyHandle(EVP_EC_gen("P-256")); },
                      [](EVP_PKEY* key) { return traditional_pem(key); }, "BEGIN EC PRIVATE KEY"},
        KeyFormatCase{"Pkcs1", [] { return KeyHandle(EVP_RSA_gen(2048)); },
                      [](EVP_PKEY* key) { return traditional_pem(key); }, "BEGIN RSA PRIVATE KEY"}),
    [](const auto& info) { return info.param.name; });

TEST(ReadPrivateKey, RefusesWhatItCannotUseWithoutAPrompt) {
    TempDir directory;
    KeyHandle key(EVP_EC_gen("P-256"));
    const struct {
        const char* file_content_name;
        std::string content;
        const char* expected_text;
    } cases[] = {
        {"encrypted pkcs8", pkcs8_pem(key.get(), EVP_aes_256_cbc()), "encrypted"},
        {"encrypted traditional", traditional_pem(key.get(), EVP_aes_256_cbc()), "encrypted"},
        {"certificate only", certificate_pem_for(key.get()), "no private key"},
        {"empty", "", "no private key"},
        {"broken base64", "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n", ""},
    };
    for (const auto& test_case : cases) {
        write_file(directory / "key.pem", test_case.content);
        auto result = read_private_key(directory / "key.pem");
        ASSERT_FALSE(result.has_value()) << test_case.file_content_name;
        EXPECT_EQ(result.error().kind, PemError::Kind::Parse) << test_case.file_content_name;
        EXPECT_NE(result.error().text.find(test_case.expected_text), std::string::npos)
            << test_case.file_content_name << ": " << result.error().text;
    }
    auto missing = read_private_key(directory / "missing.pem");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PemError::Kind::Open);
}

TEST(ReadCertificateChain, KeepsEveryCertificateInFileOrderAndSkipsOtherSections) {
    TempDir directory;
    KeyHandle first_key(EVP_EC_gen("P-256"));
    KeyHandle second_key(EVP_EC_gen("P-256"));
    write_file(directory / "chain.pem", certificate_pem_for(first_key.get()) +
                                            pkcs8_pem(first_key.get()) +
                                            certificate_pem_for(second_key.get()));

    auto chain = read_certificate_chain(directory / "chain.pem");
    ASSERT_TRUE(chain.has_value()) << chain.error().text;
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ(X509_check_private_key((*chain)[0].get(), first_key.get()), 1);
    EXPECT_EQ(X509_check_private_key((*chain)[1].get(), second_key.get()), 1);

    write_file(directory / "broken.pem",
               certificate_pem_for(first_key.get()) +
                   "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    auto broken = read_certificate_chain(directory / "broken.pem");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, PemError::Kind::Parse);

    auto missing = read_certificate_chain(directory / "missing.pem");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, PemError::Kind::Open);
}

TEST(BuildTlsAcceptor, RefusesAKeyThatDoesNotMatchTheCertificate) {
    KeyHandle key(EVP_EC_gen("P-256"));
    KeyHandle other(EVP_EC_gen("P-256"));
    TempDir directory;
    write_file(directory / "cert.pem", certificate_pem_for(key.get()));
    auto chain = read_certificate_chain(directory / "cert.pem");
    ASSERT_TRUE(chain.has_value());
    EXPECT_FALSE(build_tls_acceptor(*chain, other).has_value());
    EXPECT_FALSE(build_tls_acceptor({}, key).has_value());
}

TEST(CreateTlsAcceptor, NamesTheFileThatIsMissingOrBroken) {
    TempDir directory;
    vemto_lib::settings::SharedSection shared;
    shared.daemon_cert = directory / "daemon.cert";
    shared.daemon_key = directory / "daemon.key";
    auto pair = generate_self_signed_certificate();
    ASSERT_TRUE(pair.has_value());
    auto failure_text = [&] {
        auto acceptor = create_tls_acceptor(shared);
        return acceptor ? std::string("built")
                        : vemto_lib::error::format_library_error(acceptor.error());
    };

    write_file(directory / "daemon.key", pair->key_pem);
    EXPECT_EQ(failure_text(),
              "Invalid or malformed certificate: Failed to open daemon certificate:\n"
              "No such file or directory (os error 2)");
    std::filesystem::create_directory(directory / "daemon.cert");
    EXPECT_EQ(failure_text(),
              "Invalid or malformed certificate: Failed to open daemon certificate:\n"
              "Is a directory (os error 21)");
    std::filesystem::remove(directory / "daemon.cert");

    std::filesystem::remove(directory / "daemon.key");
    write_file(directory / "daemon.cert", pair->certificate_pem);
    EXPECT_TRUE(failure_text().starts_with(
        "Invalid or malformed certificate: Failed to private key from pem file:\n"))
        << failure_text();

    write_file(directory / "daemon.key", pkcs8_pem(KeyHandle(EVP_EC_gen("P-256")).get()));
    EXPECT_TRUE(failure_text().starts_with(
        "Invalid or malformed certificate: Failed to build TLS Acceptor: "))
        << failure_text();

    write_file(directory / "daemon.key", pair->key_pem);
    EXPECT_EQ(failure_text(), "built");
}

// Runs one TLS handshake between the acceptor and a client that trusts `certificate_pem`, checks
// the name "localhost" and speaks at most `client_max_version`; returns the negotiated version,
// or 0 when the handshake failed.
int handshake_version(const ClientTlsAcceptor& acceptor, const std::string& certificate_pem,
                      int client_max_version) {
    asio::io_context context;
    asio::ip::tcp::acceptor listener(context, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ssl::context client_context(asio::ssl::context::tls_client);
    client_context.add_certificate_authority(asio::buffer(certificate_pem));
    client_context.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(client_context.native_handle(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(client_context.native_handle(), client_max_version);
    SSL_CTX_set_security_level(client_context.native_handle(), 0);

    int version = 0;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            ClientStream server(co_await listener.async_accept(asio::use_awaitable), *acceptor);
            std::error_code ignored;
            co_await server.async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, ignored));
        },
        asio::detached);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            ClientStream client(context, client_context);
            SSL_set_tlsext_host_name(client.native_handle(), "localhost");
            SSL_set1_host(client.native_handle(), "localhost");
            co_await client.next_layer().async_connect(listener.local_endpoint(),
                                                       asio::use_awaitable);
            std::error_code error;
            co_await client.async_handshake(asio::ssl::stream_base::client,
                                            asio::redirect_error(asio::use_awaitable, error));
            if (!error) {
                version = SSL_version(client.native_handle());
            }
        },
        asio::detached);
    context.run();
    return version;
}

TEST(BuildTlsAcceptor, ServesTls13AndTls12ToAClientTrustingTheGeneratedCertificate) {
    TempDir directory;
    auto acceptor = acceptor_with_generated_certificate(directory.path());
    ASSERT_TRUE(acceptor.has_value()) << acceptor.error();
    const std::string certificate_pem = vemto_test::read_file(directory / "cert.pem");
    // Connections waiting for bytes, in the handshake or between requests, hold no buffers.
    EXPECT_NE(SSL_CTX_get_mode((*acceptor)->native_handle()) & SSL_MODE_RELEASE_BUFFERS, 0u);

    EXPECT_EQ(handshake_version(*acceptor, certificate_pem, TLS1_3_VERSION), TLS1_3_VERSION);
    EXPECT_EQ(handshake_version(*acceptor, certificate_pem, TLS1_2_VERSION), TLS1_2_VERSION);
    EXPECT_EQ(handshake_version(*acceptor, certificate_pem, TLS1_1_VERSION), 0);
}

}  // namespace
}  // namespace vemto::daemon::network

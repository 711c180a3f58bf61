/*
 * Generates a self-signed certificate and its private key with OpenSSL, and stores both as PEM
 * files. Generation makes a P-256 key and a version-3 certificate with a random positive serial,
 * valid from one day back to about a hundred years ahead. The certificate has the same subject and
 * issuer, the local host and loopback names as alternative names and a non-CA constraint, and is
 * signed with SHA-256. Each failing step returns a message naming the step with OpenSSL's queued
 * error. Each file is created exclusively, the certificate readable by all and the key by its
 * owner only.
 */
#include "network/certificate.hpp"

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>

#include "network/openssl_handles.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/settings/paths.hpp"

namespace vemto::daemon::network {
namespace {

using Failure = std::unexpected<std::string>;
using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;

constexpr long seconds_per_day = 24L * 60 * 60;
// The certificate is only regenerated when both files are gone, so it must not expire under a
// running installation.
constexpr long validity_days = 100L * 365;

using ExtensionHandle = std::unique_ptr<X509_EXTENSION, OpensslDeleter<X509_EXTENSION_free>>;
using NameHandle = std::unique_ptr<X509_NAME, OpensslDeleter<X509_NAME_free>>;

Failure failure(std::string_view step) {
    // For example, a failed key generation yields "generating the key: " followed by what
    // take_openssl_error returns, with "unknown error" given as its fallback text.
    return Failure(fmt::format("{}: {}", step, take_openssl_error("unknown error")));
}

std::expected<std::string, std::string> bio_text(BIO* bio) {
    char* data = nullptr;
    // BIO_get_mem_data points data into the memory BIO's own buffer without copying; the string
    // built below copies it while the BIO is still alive.
    const long length = BIO_get_mem_data(bio, &data);
    if (length < 0) {
        return failure("reading PEM output");
    }
    return std::string(data, static_cast<std::size_t>(length));
}

bool set_random_serial(X509* certificate) {
    // 16 random bytes with the top bit clear: a positive serial of at most 20 octets.
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return false;
    }
    // BN_bin2bn reads big-endian, so bytes[0] holds the most significant bit, the one that would
    // make the ASN.1 integer negative.
    bytes[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (number == nullptr) {
        return false;
    }
    // Writes into the certificate's own serial field; the BIGNUM is freed whatever the outcome.
    const bool done = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return done;
}

bool add_extension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, so "hash" can compute the subject key
    // identifier from its public key. That is why the extensions are added only after
    // X509_set_pubkey.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionHandle extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores its own copy, so the handle frees the extension built here on either
    // path.
    return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

}  // namespace

std::expected<CertificatePair, std::string> generate_self_signed_certificate() {
    KeyHandle key(EVP_EC_gen("P-256"));
    if (!key) {
        return failure("generating the key");
    }

    X509Handle certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !set_random_serial(certificate.get())) {
        return failure("creating the certificate");
    }
    // notBefore lies a day in the past, so a client whose clock is somewhat behind still accepts a
    // freshly made certificate.
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -seconds_per_day) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity_days * seconds_per_day) ==
            nullptr) {
        return failure("setting the validity");
    }

    NameHandle name(X509_NAME_new());
    const auto* common_name = reinterpret_cast<const unsigned char*>("vemtod self-signed");
    // A length of -1 makes OpenSSL measure the name up to its terminator; using one name for
    // subject and issuer makes the certificate self-issued.
    if (!name ||
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, common_name, -1, -1, 0) != 1 ||
        X509_set_subject_name(certificate.get(), name.get()) != 1 ||
        X509_set_issuer_name(certificate.get(), name.get()) != 1) {
        return failure("setting the subject");
    }

    const std::string alternative_names =
        fmt::format("DNS:{},DNS:{}", certificate_local_host_name, certificate_loopback_name);
    if (X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        !add_extension(certificate.get(), NID_subject_alt_name, alternative_names) ||
        !add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(certificate.get(), NID_subject_key_identifier, "hash")) {
        return failure("adding the extensions");
    }
    // X509_sign returns the signature size on success and 0 on failure, so only 0 is tested.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        return failure("signing the certificate");
    }

    BioHandle certificate_bio(BIO_new(BIO_s_mem()));
    BioHandle key_bio(BIO_new(BIO_s_mem()));
    if (!certificate_bio || !key_bio ||
        PEM_write_bio_X509(certificate_bio.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return failure("writing PEM");
    }

    auto certificate_pem = bio_text(certificate_bio.get());
    if (!certificate_pem) {
        return std::unexpected(certificate_pem.error());
    }
    auto key_pem = bio_text(key_bio.get());
    if (!key_pem) {
        return std::unexpected(key_pem.error());
    }
    return CertificatePair{std::move(*certificate_pem), std::move(*key_pem)};
}

namespace {

vemto_lib::Result<void> write_certificate_file(std::string_view pem, std::string_view label,
                                               const std::filesystem::path& path,
                                               std::filesystem::perms permissions) {
    vemto_lib::logging::logger_for("vemto::daemon::network::certificate")
        ->info("Generate {}.", label);
    auto created = vemto_lib::platform::open_file(
        path, vemto_lib::platform::OpenMode::create_exclusive, permissions);
    if (!created) {
        return std::unexpected(LibraryError::IoPath{path, "creating certificate",
                                                    IoError::from_error_code(created.error())});
    }
    if (auto written = vemto_lib::platform::write_all(created->get(), pem); !written) {
        return std::unexpected(LibraryError::IoPath{path, "writing certificate",
                                                    IoError::from_error_code(written.error())});
    }
    return {};
}

}  // namespace

vemto_lib::Result<void> create_certificates(const vemto_lib::settings::SharedSection& shared) {
    const auto key_path = vemto_lib::settings::daemon_key_path(shared);
    const auto certificate_path = vemto_lib::settings::daemon_cert_path(shared);
    auto pair = generate_self_signed_certificate();
    // The step-specific message from generation is not carried into this error, only the fixed
    // text.
    if (!pair) {
        return std::unexpected(
            LibraryError::CertificateFailure{"Failed to generate self-signed daemon certificate."});
    }
    using std::filesystem::perms;
    // The certificate is written first; if that fails, this returns before the key file is
    // created.
    if (auto written = write_certificate_file(
            pair->certificate_pem, "daemon cert", certificate_path,
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
        !written) {
        return written;
    }
    // The key is the daemon's identity: only its owner may read it.
    return write_certificate_file(pair->key_pem, "daemon key", key_path,
                                  perms::owner_read | perms::owner_write);
}

}  // namespace vemto::daemon::network

/*
 * Loads PEM files by copying the file's bytes into a memory BIO, then walking its sections with
 * `PEM_read_bio`, which yields each section's label, header and decoded DER bytes. Certificates
 * are decoded with `d2i_X509` into a chain kept in file order. Private keys are picked by label
 * and decoded either as PKCS#8 or by key type, and encrypted keys are refused before any decoding.
 * Failures are split into opening the file (`Open`) and a broken section (`Parse`), with the text
 * taken from OpenSSL's error queue.
 */
#include "network/pem.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <optional>
#include <string_view>

#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::network {
namespace {

// Holds one section in owned storage, so OpenSSL's buffers can be freed as soon as they are
// copied.
struct PemSection {
    std::string label;
    std::string header;
    std::vector<unsigned char> data;
};

// One step over the file: the next section, nothing at the end, or the reason it cannot be read.
std::expected<std::optional<PemSection>, std::string> next_section(BIO* bio) {
    char* label = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // On success, `PEM_read_bio` allocates all three outputs. On failure, the reason is left on
    // the thread's error queue.
    if (PEM_read_bio(bio, &label, &header, &data, &length) != 1) {
        const unsigned long code = ERR_peek_last_error();
        // Running out of sections shows up as `PEM_R_NO_START_LINE`, which is the normal end, so
        // the queue is cleared and no error is reported. A file with no sections at all ends here
        // on the first call.
        if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
            ERR_clear_error();
            return std::nullopt;
        }
        return std::unexpected(take_openssl_error("malformed PEM section"));
    }
    // The bytes are copied into the section before the three OpenSSL buffers are freed; the vector
    // takes exactly `length` bytes.
    PemSection section{label, header, std::vector<unsigned char>(data, data + length)};
    OPENSSL_free(label);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return section;
}

// The file's bytes in a memory BIO. The file is read through the platform layer rather than
// OpenSSL's file BIO, which opens a directory as if it were an empty file.
std::expected<BioHandle, PemError> open_pem_file(const std::filesystem::path& path) {
    namespace platform = vemto_lib::platform;
    // A failed open is carried into `content`, so a single check below covers both the open and
    // the read.
    const auto fd = platform::open_file(path, platform::OpenMode::read);
    auto content = fd ? platform::read_to_end(fd->get())
                      : platform::FileResult<std::string>(std::unexpected(fd.error()));
    if (!content) {
        return std::unexpected(
            PemError{PemError::Kind::Open,
                     vemto_lib::error::IoError::from_error_code(content.error()).display_text()});
    }
    BioHandle bio(BIO_new(BIO_s_mem()));
    std::size_t written = 0;
    // A short write counts as a failure, so the parser never sees a truncated file.
    if (!bio || BIO_write_ex(bio.get(), content->data(), content->size(), &written) != 1 ||
        written != content->size()) {
        return std::unexpected(
            PemError{PemError::Kind::Open, take_openssl_error("cannot hold the file in memory")});
    }
    return bio;
}

std::expected<KeyHandle, std::string> decode_private_key(const PemSection& section) {
    // The `d2i` functions advance the cursor they are given; using a local copy leaves
    // `section.data` untouched.
    const unsigned char* cursor = section.data.data();
    const auto length = static_cast<long>(section.data.size());
    KeyHandle key;
    if (section.label == "PRIVATE KEY") {
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpensslDeleter<PKCS8_PRIV_KEY_INFO_free>> info(
            d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length));
        if (info) {
            key.reset(EVP_PKCS82PKEY(info.get()));
        }
    } else {
        // This function is only called after `is_private_key_label`, so any label other than "RSA
        // PRIVATE KEY" here is "EC PRIVATE KEY".
        const int type = section.label == "RSA PRIVATE KEY" ? EVP_PKEY_RSA : EVP_PKEY_EC;
        key.reset(d2i_PrivateKey(type, nullptr, &cursor, length));
    }
    if (!key) {
        return std::unexpected(take_openssl_error("undecodable private key"));
    }
    return key;
}

bool is_private_key_label(std::string_view label) {
    return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

}  // namespace

std::expected<std::vector<X509Handle>, PemError> read_certificate_chain(
    const std::filesystem::path& path) {
    auto bio = open_pem_file(path);
    if (!bio) {
        return std::unexpected(bio.error());
    }
    // Certificates are kept in file order, so the first certificate in the file becomes the leaf
    // used by `build_tls_acceptor`.
    std::vector<X509Handle> chain;
    while (true) {
        auto section = next_section(bio->get());
        if (!section) {
            return std::unexpected(PemError{PemError::Kind::Parse, section.error()});
        }
        // Reached at the end of the file. The vector is empty when the file holds no CERTIFICATE
        // section; that case is left for `build_tls_acceptor` to reject.
        if (!section->has_value()) {
            return chain;
        }
        // Other sections are passed over, for example a private key stored in the same file.
        if ((*section)->label != "CERTIFICATE") {
            continue;
        }
        const unsigned char* cursor = (*section)->data.data();
        X509Handle certificate(
            d2i_X509(nullptr, &cursor, static_cast<long>((*section)->data.size())));
        if (!certificate) {
            return std::unexpected(
                PemError{PemError::Kind::Parse, take_openssl_error("undecodable certificate")});
        }
        chain.push_back(std::move(certificate));
    }
}

std::expected<KeyHandle, PemError> read_private_key(const std::filesystem::path& path) {
    auto bio = open_pem_file(path);
    if (!bio) {
        return std::unexpected(bio.error());
    }
    auto parse_error = [](std::string text) {
        return std::unexpected(PemError{PemError::Kind::Parse, std::move(text)});
    };
    while (true) {
        auto section = next_section(bio->get());
        if (!section) {
            return parse_error(section.error());
        }
        if (!section->has_value()) {
            return parse_error("no private key found in the file");
        }
        const PemSection& found = **section;
        // Encrypted PKCS#8 keys have their own label, while the traditional formats mark
        // encryption in the section header, which is checked here for the word ENCRYPTED.
        const bool encrypted = found.label == "ENCRYPTED PRIVATE KEY" ||
                               (is_private_key_label(found.label) &&
                                found.header.find("ENCRYPTED") != std::string::npos);
        // The encryption check comes before the label skip, so an encrypted key stops the search
        // even if a plain key follows it later in the file.
        if (encrypted) {
            return parse_error(
                "the private key is encrypted; the daemon needs an unencrypted key file");
        }
        if (!is_private_key_label(found.label)) {
            continue;
        }
        auto key = decode_private_key(found);
        if (!key) {
            return parse_error(key.error());
        }
        // The first usable key wins; sections after it are never read.
        return std::move(*key);
    }
}

}  // namespace vemto::daemon::network

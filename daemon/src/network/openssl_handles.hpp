#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace vemto::daemon::network {

// Owning handles for the OpenSSL objects the certificate and TLS code passes around.
template <auto free_function>
struct OpensslDeleter {
    template <typename T>
    void operator()(T* pointer) const {
        free_function(pointer);
    }
};

using BioHandle = std::unique_ptr<BIO, OpensslDeleter<BIO_free_all>>;
using KeyHandle = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;
using X509Handle = std::unique_ptr<X509, OpensslDeleter<X509_free>>;

// The text of the most recent OpenSSL error of this thread (and clears the queue), or
// `fallback` when the queue is empty.
std::string take_openssl_error(std::string_view fallback);

}  // namespace vemto::daemon::network

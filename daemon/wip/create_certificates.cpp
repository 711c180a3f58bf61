// To be appended to certificate.cpp once settings land.
namespace {

// Opens path in create_exclusive mode with the given permissions and writes the whole PEM text; a
// failure of either step becomes an IoPath error naming the path and the step. label only goes
// into the log line.
vemto_lib::Result<void> write_certificate_file(std::string_view pem, std::string_view label,
                                               const std::filesystem::path& path,
                                               std::filesystem::perms permissions) {
    vemto_lib::logging::logger_for("vemto::daemon::network::certificate")->info("Generate {}.", label);
    auto created = vemto_lib::platform::open_file(path, vemto_lib::platform::OpenMode::create_exclusive, permissions);
    if (!created) {
        return std::unexpected(LibraryError::IoPath{path, "creating certificate", IoError::from_error_code(created.error())});
    }
    if (auto written = vemto_lib::platform::write_all(created->get(), pem); !written) {
        return std::unexpected(LibraryError::IoPath{path, "writing certificate", IoError::from_error_code(written.error())});
    }
    return {};
}

}  // namespace

// Generates one self-signed pair and writes the certificate before the key; the first failure
// returns at once, so the key is only written after the certificate succeeded.
vemto_lib::Result<void> create_certificates(const vemto_lib::settings::SharedSection& shared) {
    const auto key_path = vemto_lib::settings::daemon_key_path(shared);
    const auto certificate_path = vemto_lib::settings::daemon_cert_path(shared);
    auto pair = generate_self_signed_certificate();
    if (!pair) {
        // The generator's own error detail is replaced by this fixed message.
        return std::unexpected(LibraryError::CertificateFailure{"Failed to generate self-signed daemon certificate."});
    }
    using std::filesystem::perms;
    // Owner read and write, group and others read only, the 0644 mode.
    if (auto written = write_certificate_file(pair->certificate_pem, "daemon cert", certificate_path, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read); !written) {
        return written;
    }
    // The key is the daemon's identity: only its owner may read it.
    return write_certificate_file(pair->key_pem, "daemon key", key_path, perms::owner_read | perms::owner_write);
}

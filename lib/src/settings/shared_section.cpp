#include "vemto_lib/settings/shared_section.hpp"

#include <array>

#include "record_reader.hpp"
#include "section_io.hpp"

namespace vemto_lib::settings {

namespace {

constexpr std::array<std::string_view, 9> shared_keys{
    "vemto_directory", "runtime_directory", "alias_file",         "host", "port", "pid_path",
    "daemon_cert",     "daemon_key",        "shared_secret_path",
};

void write_optional_path(yaml::Writer& writer, const std::optional<std::filesystem::path>& path) {
    path ? writer.text(path->native()) : writer.null();
}

}  // namespace

std::expected<SharedSection, yaml::Error> read_shared_section(const yaml::Node& value) {
    SharedSection section;
    auto read = read_record(value, shared_keys, [&](std::size_t field, const yaml::Node& node) {
        switch (field) {
            case 0:
                return assign_optional_path(section.vemto_directory, node);
            case 1:
                return assign_optional_path(section.runtime_directory, node);
            case 2:
                return assign_optional_path(section.alias_file, node);
            case 3:
                return assign(section.host, yaml::read_text(node));
            case 4:
                return assign(section.port, yaml::read_text(node));
            case 5:
                return assign_optional_path(section.pid_path, node);
            case 6:
                return assign_optional_path(section.daemon_cert, node);
            case 7:
                return assign_optional_path(section.daemon_key, node);
            default:
                return assign_optional_path(section.shared_secret_path, node);
        }
    });
    return record_or_error(std::move(read), section);
}

void write_shared_section(yaml::Writer& writer, const SharedSection& section) {
    writer.begin_mapping();
    writer.key(shared_keys[0]);
    write_optional_path(writer, section.vemto_directory);
    writer.key(shared_keys[1]);
    write_optional_path(writer, section.runtime_directory);
    writer.key(shared_keys[2]);
    write_optional_path(writer, section.alias_file);
    writer.key(shared_keys[3]);
    writer.text(section.host);
    writer.key(shared_keys[4]);
    writer.text(section.port);
    writer.key(shared_keys[5]);
    write_optional_path(writer, section.pid_path);
    writer.key(shared_keys[6]);
    write_optional_path(writer, section.daemon_cert);
    writer.key(shared_keys[7]);
    write_optional_path(writer, section.daemon_key);
    writer.key(shared_keys[8]);
    write_optional_path(writer, section.shared_secret_path);
    writer.end_mapping();
}

}  // namespace vemto_lib::settings

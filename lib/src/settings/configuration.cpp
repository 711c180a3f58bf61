/*
 * Reads a YAML configuration document into a Configuration and writes one back out. The root holds
 * client, daemon and shared sections plus a mapping of named profiles, and each profile holds the
 * same three sections. read_record reports each known key by its index; indices 0–2 go to
 * read_section and index 3 goes to read_mapping with read_profile. Writing emits the same keys in
 * the same order: the root sections first, then each profile nested under "profiles".
 * apply_profile later moves one profile's sections over the root's sections.
 */
#include "vemto_lib/settings/configuration.hpp"

#include <fmt/format.h>

#include <array>

#include "record_io.hpp"
#include "section_io.hpp"
#include "vemto_lib/yaml/reader.hpp"

namespace vemto_lib::settings {

namespace {

// The root and each profile share their first three keys, in this order.
constexpr std::array<std::string_view, 4> configuration_keys{"client", "daemon", "shared",
                                                             "profiles"};
// profile_keys views the first three entries of configuration_keys, so an index means the same
// section in the root and in a profile and read_section serves both; "profiles" exists only at the
// root.
constexpr std::span<const std::string_view> profile_keys{configuration_keys.data(), 3};

// Reads one of the three sections that the root and a profile both hold.
ReadResult read_section(std::size_t field, const yaml::Node& value, ClientSection& client,
                        DaemonSection& daemon, SharedSection& shared) {
    // The index is the key's position in the keys array: 0 is client and 1 is daemon. Anything
    // else is read as shared, which is correct only because the root handles index 3 before
    // calling here.
    switch (field) {
        case 0:
            return assign(client, read_client_section(value));
        case 1:
            return assign(daemon, read_daemon_section(value));
        default:
            return assign(shared, read_shared_section(value));
    }
}

std::expected<Profile, yaml::Error> read_profile(const yaml::Node& value) {
    Profile profile;
    // The lambda fills the local profile by reference, so sections missing from the mapping keep
    // Profile's defaults.
    auto read = read_record(value, profile_keys, [&](std::size_t field, const yaml::Node& node) {
        return read_section(field, node, profile.client, profile.daemon, profile.shared);
    });
    return record_or_error(std::move(read), profile);
}

void write_sections(yaml::Writer& writer, const ClientSection& client, const DaemonSection& daemon,
                    const SharedSection& shared) {
    writer.key(configuration_keys[0]);
    write_client_section(writer, client);
    writer.key(configuration_keys[1]);
    write_daemon_section(writer, daemon);
    writer.key(configuration_keys[2]);
    write_shared_section(writer, shared);
}

}  // namespace

// A document that fails to parse passes its error on unchanged, before any field is touched.
std::expected<Configuration, yaml::Error> parse_configuration_document(std::istream& input) {
    auto document = yaml::read_document(input);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    Configuration configuration;
    auto read =
        read_record(*document, configuration_keys, [&](std::size_t field, const yaml::Node& node) {
            // Index 3 is "profiles". read_mapping clears the map first, so a null value gives no
            // profiles, and a repeated profile name keeps its later value.
            if (field == 3) {
                return read_mapping(node, "a mapping of profiles", configuration.profiles,
                                    read_profile);
            }
            return read_section(field, node, configuration.client, configuration.daemon,
                                configuration.shared);
        });
    return record_or_error(std::move(read), configuration);
}

// Every section of the root and of each profile is written with all its keys, so the output lists
// default values too.
std::expected<std::string, yaml::Error> write_configuration(const Configuration& configuration) {
    yaml::Writer writer;
    writer.begin_mapping();
    write_sections(writer, configuration.client, configuration.daemon, configuration.shared);
    writer.key(configuration_keys[3]);
    writer.begin_mapping();
    for (const auto& [name, profile] : configuration.profiles) {
        writer.key(name);
        writer.begin_mapping();
        write_sections(writer, profile.client, profile.daemon, profile.shared);
        writer.end_mapping();
    }
    // The first end_mapping closes the profiles mapping and the second closes the root, matching
    // the two begin_mapping calls.
    writer.end_mapping();
    writer.end_mapping();
    return writer.finish();
}

// An unknown name fails with ConfigDeserialization and leaves the configuration unchanged.
Result<void> apply_profile(Configuration& configuration, std::string_view name) {
    auto found = configuration.profiles.find(std::string(name));
    if (found == configuration.profiles.end()) {
        return std::unexpected(error::LibraryError::ConfigDeserialization{
            fmt::format("Couldn't find profile with name \"{}\"", name)});
    }
    // extract takes the profile out of the map, so applying the same name a second time fails.
    // Each section then replaces the root's section whole, with no merging setting by setting.
    Profile profile = std::move(configuration.profiles.extract(found).mapped());
    configuration.client = std::move(profile.client);
    configuration.daemon = std::move(profile.daemon);
    configuration.shared = std::move(profile.shared);
    return {};
}

}  // namespace vemto_lib::settings

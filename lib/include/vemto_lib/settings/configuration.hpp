#pragma once

#include <expected>
#include <istream>
#include <string>
#include <unordered_map>

#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/settings/client_section.hpp"
#include "vemto_lib/settings/daemon_section.hpp"
#include "vemto_lib/settings/shared_section.hpp"
#include "vemto_lib/yaml/error.hpp"

namespace vemto_lib::settings {

// A complete alternative set of the three sections, applied whole at start-up.
struct Profile {
    ClientSection client;
    DaemonSection daemon;
    SharedSection shared;

    friend bool operator==(const Profile&, const Profile&) = default;
};

// All of the daemon's settings. A default-constructed value is the configuration used when no
// file exists. Copies are deep: each long-lived part of the daemon keeps its own copy and only
// reads it.
struct Configuration {
    ClientSection client;
    DaemonSection daemon;
    SharedSection shared;
    // Profiles by exact name; the order is unspecified.
    std::unordered_map<std::string, Profile> profiles;

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// Reads one YAML document into a configuration.
//
// An empty or null document gives the defaults, and so does an absent or null section or
// profile; a null `profiles` or `env_vars` gives an empty map and a null optional value leaves it
// absent. Keys match exactly (case-sensitive, whatever their quoting); unknown keys are skipped
// with their whole value. A repeated key, a null key, a null flag, number or text, a value of the
// wrong type and a second document are errors, whose message names the problem and where it lies
// (line and column, or the byte offset of an encoding fault). Nothing of a document that fails is
// returned.
std::expected<Configuration, yaml::Error> parse_configuration_document(std::istream& input);

// The configuration as the YAML text of the configuration file: every key of every section, in a
// fixed order, absent values as null, empty maps as {} and empty lists as []. Fails only on a text
// or path that is not valid UTF-8.
std::expected<std::string, yaml::Error> write_configuration(const Configuration& configuration);

// Puts the named profile's three sections in place of the configuration's own, whole, and takes
// the profile out of `profiles`. A profile is no set of overrides: a section it leaves out comes
// back as that section's defaults. An unknown name (matched exactly) is ConfigDeserialization
// "Couldn't find profile with name \"{name}\"" and leaves the configuration unchanged.
Result<void> apply_profile(Configuration& configuration, std::string_view name);

}  // namespace vemto_lib::settings

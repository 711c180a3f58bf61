/*
 * Table-driven tests of parse_configuration_document. Each ParseCase holds a YAML document and one
 * of two expectations: a change applied to a default Configuration to give the expected result, or
 * a fragment that must appear in the error message. The one parameterised test parses through the
 * parse helper and picks its path by whether error is empty. Cases are grouped into suites for
 * whole documents, the shared, client and daemon sections, and profiles. Each suite names its
 * instances after ParseCase::name, so names must be unique within a suite.
 */
#include "vemto_lib/settings/configuration.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/utf16.hpp"

namespace vemto_lib::settings {
namespace {

// Wraps the text in a stream because the parser reads from an istream. The istringstream holds its
// own copy of the document, so the caller's string need not outlive the call.
std::expected<Configuration, yaml::Error> parse(const std::string& document) {
    std::istringstream input(document);
    return parse_configuration_document(input);
}

using Change = std::function<void(Configuration&)>;

// The constructor gives every case a no-op change by default, so a case with only a name and a
// document expects the plain defaults. error stays empty unless failing sets it.
struct ParseCase {
    ParseCase(
        std::string name, std::string document, Change change = [](Configuration&) {})
        : name(std::move(name)), document(std::move(document)), change(std::move(change)) {}

    // Used both as the gtest instance name and by PrintTo, so it must hold only letters, digits
    // and underscores.
    std::string name;
    // The raw bytes fed to the parser. They may be UTF-16 or invalid UTF-8, not only readable
    // text.
    std::string document;
    // Applied to the defaults to give the expected configuration; unused when `error` is set.
    Change change;
    // A part of the expected error message.
    std::string error;
};

// Lets gtest print a case as its name instead of dumping the struct's bytes, which include the
// std::function.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a case expected to fail. The change stays the no-op default because the test returns
// before it would use it.
ParseCase failing(std::string name, std::string document, std::string error) {
    ParseCase c(std::move(name), std::move(document));
    c.error = std::move(error);
    return c;
}

class ParseConfiguration : public testing::TestWithParam<ParseCase> {};

// An empty error selects the success path, so a failing case needs a non-empty fragment or it
// would be checked as a success.
TEST_P(ParseConfiguration, GivesTheConfigurationOrTheError) {
    const ParseCase& c = GetParam();
    auto result = parse(c.document);
    if (!c.error.empty()) {
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find(c.error), std::string::npos)
            << result.error().message;
        return;
    }
    // The message is streamed only when the assertion fails. ASSERT ends the test there, so
    // *result below is reached only with a value.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Starts from defaults and applies the case's change, so each case states only the fields that
    // differ.
    Configuration expected;
    c.change(expected);
    // Compares through Configuration's operator==, which covers every section and the profiles map
    // together.
    EXPECT_EQ(*result, expected);
}

// Builds a default Profile with one change applied, for expected entries of the profiles map.
Profile profile_with(const std::function<void(Profile&)>& change) {
    Profile profile;
    change(profile);
    return profile;
}

// Whole documents and their sections: nulls, absent keys, unknown keys.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseConfiguration,
    testing::Values(
        ParseCase{"Empty", ""}, ParseCase{"OnlyComments", "# settings\n  # none\n"},
        ParseCase{"OnlyDocumentStart", "---\n"}, ParseCase{"Tilde", "~\n"},
        ParseCase{"NullWord", "null\n"}, ParseCase{"NullCapitalised", "Null\n"},
        ParseCase{"NullUpperCase", "NULL\n"},
        failing("QuotedNull", "'null'\n",
                "invalid type: the text `null`, expected a mapping at line 1 column 1"),
        failing("RootSequence", "- a\n", "expected a mapping"),
        ParseCase{"ClientWithoutValueOthersRead", "client:\ndaemon:\n  callback_log_lines: 3\n",
                  [](Configuration& c) { c.daemon.callback_log_lines = 3; }},
        ParseCase{"SectionsNullOrEmpty", "client: ~\ndaemon: NULL\nshared: {}\nprofiles: ~\n"},
        ParseCase{"Utf16BigEndianWithMark",
                  vemto_test::utf16_bytes(u"\ufeffshared:\n  host: \u00e9\n", true),
                  [](Configuration& c) { c.shared.host = "\u00e9"; }},
        failing("Utf16WithoutMark", vemto_test::utf16_bytes(u"shared: {}\n", false),
                "control characters are not allowed"),
        failing("InvalidUtf8", "shared:\n  host: \xe9\n", "UTF-8 octet sequence at byte offset 16"),
        ParseCase{"CapitalisedKeyIsUnknown", "Client:\n  dark_mode: true\n"},
        ParseCase{"UnknownKeysWithNestedValuesSkipped",
                  "extra:\n  nested: [1, {a: b}]\nshared:\n  colour: [x, {y: z}]\n  port: 1\n"
                  "  \"\": ignored\n",
                  [](Configuration& c) { c.shared.port = "1"; }},
        failing("SectionTwice", "daemon: {}\ndaemon: {}\n",
                "duplicate entry with key \"daemon\" at line 2 column 1"),
        failing("SectionTwiceWithStringTag", "client: {}\n!!str client: {}\n",
                "duplicate field `client` at line 2 column 1"),
        failing("NullKey", "~: 1\n", "invalid type: null, expected a text"),
        failing("SecondDocument", "shared: {}\n---\nclient: {}\n", "more than one document"),
        ParseCase{"MergeKeysOwnValueWinsWhateverTheOrder",
                  "base: &base\n  host: example.org\n  port: 99\n"
                  "shared:\n  <<: *base\n  port: 1\n"
                  "client:\n  dark_mode: true\n  <<: {dark_mode: false, max_status_lines: 4}\n",
                  [](Configuration& c) {
                      // shared takes host from the anchored base mapping through the merge key,
                      // while its own port 1 beats the base's 99. The top-level base key itself is
                      // unknown, so it adds nothing.
                      c.shared.host = "example.org";
                      c.shared.port = "1";
                      // In client the merge key comes after dark_mode: true, yet true still
                      // stands, so the mapping's own keys win regardless of position.
                      // max_status_lines 4 comes only from the merged flow mapping.
                      c.client.dark_mode = true;
                      c.client.max_status_lines = 4;
                  }}),
    [](const auto& info) { return info.param.name; });

// Port and path values are kept as text. A plain 6924 equals the default "6924", 06924 keeps its
// leading zero, and a quoted '~' is a host name, while an unquoted null host is an error that
// reports its column.
INSTANTIATE_TEST_SUITE_P(
    SharedSection, ParseConfiguration,
    testing::Values(
        ParseCase{"PortNumberIsText", "shared:\n  port: 6924\n"},
        ParseCase{"PortQuoted", "shared:\n  port: '6924'\n  host: \"127.0.0.1\"\n"},
        ParseCase{"LeadingZeroKept", "shared:\n  port: 06924\n",
                  [](Configuration& c) { c.shared.port = "06924"; }},
        ParseCase{"QuotedTildeHost", "shared:\n  host: '~'\n",
                  [](Configuration& c) { c.shared.host = "~"; }},
        failing("NullHost", "shared:\n  host: ~\n",
                "invalid type: null, expected a text at line 2 column 9"),
        failing("IntTaggedPort", "shared:\n  port: !!int 5\n",
                "value tagged `tag:yaml.org,2002:int`"),
        ParseCase{"PathsNullOrText",
                  "shared:\n  pid_path: null\n  vemto_directory: ~/data\n  daemon_key: ''\n",
                  [](Configuration& c) {
                      // Unquoted ~/data is kept as text because only ~ alone reads as null.
                      // pid_path: null leaves its default, while the quoted empty daemon_key is
                      // stored as an empty value.
                      c.shared.vemto_directory = "~/data";
                      c.shared.daemon_key = "";
                  }},
        ParseCase{"PortInOtherCaseIsUnknown", "shared:\n  Port: 1\n"},
        failing("QuotedNullSection", "shared: 'null'\n", "expected a mapping"),
        failing("SequenceSection", "shared: []\n", "expected a mapping"),
        failing("KeyGivenNullThenPath", "shared:\n  daemon_key: null\n  daemon_key: /k\n",
                "duplicate entry with key \"daemon_key\""),
        failing("UnknownKeyTwice", "shared:\n  colour: 1\n  colour: 1\n",
                "duplicate entry with key \"colour\"")),
    [](const auto& info) { return info.param.name; });

// Client flags accept yes, On, Y, no and OFF. edit_mode takes only the exact lower-case variants,
// quoted or not. max_status_lines: null keeps the default, while 0 is stored.
INSTANTIATE_TEST_SUITE_P(
    ClientSection, ParseConfiguration,
    testing::Values(
        ParseCase{"OnlyDarkModeKeepsOtherDefaults", "client:\n  dark_mode: true\n",
                  [](Configuration& c) { c.client.dark_mode = true; }},
        ParseCase{"LooseFlags",
                  "client:\n  restart_in_place: yes\n  show_confirmation_questions: On\n"
                  "  show_expanded_aliases: Y\n  read_local_logs: no\n  dark_mode: OFF\n",
                  [](Configuration& c) {
                      // dark_mode: OFF gives false, which is already the default, so it needs no
                      // line here. read_local_logs: no turns off its default of true.
                      c.client.restart_in_place = true;
                      c.client.show_confirmation_questions = true;
                      c.client.show_expanded_aliases = true;
                      c.client.read_local_logs = false;
                  }},
        failing("NullFlag", "client:\n  read_local_logs:\n",
                "invalid type: null, expected a boolean at line 2 column 19"),
        failing("UnknownFlagWord", "client:\n  dark_mode: maybe\n",
                "invalid value: `maybe`, expected a boolean"),
        ParseCase{"EditModeQuotedOrNot", "client:\n  edit_mode: 'files'\n",
                  [](Configuration& c) { c.client.edit_mode = EditMode::Files; }},
        failing("EditModeOtherCase", "client:\n  edit_mode: Files\n",
                "unknown variant `Files`, expected one of toml, files at line 2"),
        failing("EditModeNull", "client:\n  edit_mode: ~\n", "null"),
        ParseCase{"MaxStatusLinesNullOrZero", "client:\n  max_status_lines: 0\n",
                  [](Configuration& c) { c.client.max_status_lines = 0; }},
        ParseCase{"MaxStatusLinesNull", "client:\n  max_status_lines: null\n"},
        failing("MaxStatusLinesNegative", "client:\n  max_status_lines: -1\n",
                "expected an unsigned 64-bit integer"),
        failing("MaxStatusLinesFraction", "client:\n  max_status_lines: 2.5\n",
                "invalid value: `2.5`"),
        failing("TimeFormatNull", "client:\n  status_time_format: null\n", "expected a text"),
        ParseCase{"TimeFormatEmpty", "client:\n  status_time_format: ''\n  colour: {a: [b]}\n",
                  [](Configuration& c) { c.client.status_time_format = ""; }},
        failing("EditModeTwice", "client:\n  edit_mode: toml\n  edit_mode: toml\n",
                "duplicate entry with key \"edit_mode\"")),
    [](const auto& info) { return info.param.name; });

// callback_log_lines must be a non-negative number, and a misspelt key such as callback_log_line
// is ignored. shell_command separates null, which keeps the default, from an empty list, which
// stores an empty vector. env_vars must be a mapping whose values are all texts.
INSTANTIATE_TEST_SUITE_P(
    DaemonSection, ParseConfiguration,
    testing::Values(
        failing("QuotedNullSection", "daemon: \"null\"\n", "mapping"),
        failing("LogLinesNull", "daemon:\n  callback_log_lines: ~\n", "invalid type: null"),
        failing("LogLinesNegative", "daemon:\n  callback_log_lines: -1\n", "invalid value: `-1`"),
        ParseCase{"LogLinesZeroAndMisspeltKey",
                  "daemon:\n  callback_log_lines: 0\n  callback_log_line: 5\n",
                  [](Configuration& c) { c.daemon.callback_log_lines = 0; }},
        failing("PauseFlagWithoutValue", "daemon:\n  pause_group_on_failure:\n",
                "expected a boolean"),
        ParseCase{"CallbackNullOrEmpty", "daemon:\n  callback: ''\n",
                  [](Configuration& c) { c.daemon.callback = ""; }},
        ParseCase{"CallbackNull", "daemon:\n  callback: null\n"},
        ParseCase{"ShellCommandNull", "daemon:\n  shell_command: null\n"},
        ParseCase{"ShellCommandEmptyList", "daemon:\n  shell_command: []\n",
                  [](Configuration& c) { c.daemon.shell_command.emplace(); }},
        ParseCase{"ShellCommandList", "daemon:\n  shell_command: [bash, -c, '{{ x }}']\n",
                  [](Configuration& c) {
                      // Flow sequence items become texts as written. The quoted '{{ x }}' keeps
                      // its braces instead of being read as a nested flow mapping.
                      c.daemon.shell_command = std::vector<std::string>{"bash", "-c", "{{ x }}"};
                  }},
        failing("ShellCommandSingleText", "daemon:\n  shell_command: sh\n",
                "invalid type: the text `sh`, expected a sequence of texts"),
        failing("ShellCommandNestedItem", "daemon:\n  shell_command: [[sh]]\n", "expected a text"),
        ParseCase{"EnvVarsNullAndFlowEmpty", "daemon:\n  env_vars: {}\n"},
        ParseCase{"EnvVarsCaseSensitiveAndUnconverted",
                  "daemon:\n  env_vars:\n    Path: a\n    PATH: b\n    N: 1\n    T: true\n",
                  [](Configuration& c) {
                      // Names that differ only in case are separate entries, and the scalars 1 and
                      // true stay the texts "1" and "true".
                      c.daemon.env_vars = {{"Path", "a"}, {"PATH", "b"}, {"N", "1"}, {"T", "true"}};
                  }},
        failing("EnvVarsNameTwice", "daemon:\n  env_vars:\n    A: 1\n    A: 2\n",
                "duplicate entry with key \"A\""),
        failing("EnvVarsNameWithoutValue", "daemon:\n  env_vars:\n    A:\n",
                "invalid type: null, expected a text"),
        failing("EnvVarsTwice", "daemon:\n  env_vars: {}\n  env_vars: ~\n",
                "duplicate entry with key \"env_vars\""),
        failing("EnvVarsSequence", "daemon:\n  env_vars: [A]\n", "expected a mapping of texts")),
    [](const auto& info) { return info.param.name; });

// A profile value must be a mapping or a null form, and either gives a default Profile. Unknown
// keys, including a capitalised section name, are skipped. An error inside a profile reports its
// line and column in the whole document.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ParseConfiguration,
    testing::Values(
        ParseCase{"NullFormsAndEmptyMappingGiveDefaultProfiles",
                  "profiles:\n  empty:\n  lower: null\n  upper: NULL\n  flow: {}\n",
                  [](Configuration& c) {
                      // Each null form and the empty flow mapping still create an entry holding a
                      // default Profile, so all four names appear in the map.
                      for (const char* name : {"empty", "lower", "upper", "flow"}) {
                          c.profiles[name] = Profile{};
                      }
                  }},
        ParseCase{"SectionsAndUnknownKeys",
                  "profiles:\n  work:\n    Client: {dark_mode: true}\n    notes: [a, {b: c}]\n"
                  "    daemon:\n      pause_group_on_failure: true\n",
                  [](Configuration& c) {
                      // Only the lower-case daemon section applies. Client is an unknown key, so
                      // dark_mode stays false.
                      c.profiles["work"] =
                          profile_with([](Profile& p) { p.daemon.pause_group_on_failure = true; });
                  }},
        failing("QuotedNullProfile", "profiles:\n  p: 'null'\n", "expected a mapping"),
        failing("NumberProfile", "profiles:\n  p: 5\n", "mapping"),
        failing("SequenceProfiles", "profiles: [a]\n", "mapping"),
        failing("NameTwice", "profiles:\n  p: {}\n  'p': {}\n", "duplicate entry with key \"p\""),
        failing("ErrorInsideProfileSection", "profiles:\n  p:\n    shared:\n      host: [a]\n",
                "invalid type: a sequence, expected a text at line 4 column 13")),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vemto_lib::settings

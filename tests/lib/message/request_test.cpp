/*
 * Checks that decode_client_request turns CBOR bytes into ClientRequest values and that
 * debug_client_request prints them. Payloads are built with the test CBOR builder, and most are
 * wrapped by request() in a one-entry map keyed by the request kind, then decoded from their
 * encoded bytes. Accepted inputs are compared with expected requests. decode_text turns refused
 * inputs into their exact error text, so the tests pin both the decoded values and the wording of
 * every refusal. The debug test checks which fields print as "hidden" and how the rest are shown.
 */
#include "vemto_lib/message/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cbor_builder.hpp"
#include "vemto_lib/cbor/error.hpp"

namespace vemto_lib::message {
namespace {

namespace build = vemto_test::cbor;
using build::Entries;
using build::Item;
using R = ClientRequest;

// Shared CBOR booleans for the flag fields, so the case tables stay short.
const Item no = build::boolean(false);
const Item yes = build::boolean(true);

// Folds both outcomes into one string: the debug form on success, or "refused: " plus the error
// text on failure. One EXPECT_EQ can then check either outcome, and a payload that decodes by
// mistake shows what it became.
std::string decode_text(const Item& payload) {
    auto request = decode_client_request(payload.bytes);
    return request ? debug_client_request(*request)
                   : "refused: " + cbor::error_text(request.error());
}

// Builds the map form of the envelope, a one-entry map from the kind name to its payload.
Item request(std::string_view kind, const Item& payload) {
    return build::map({{kind, payload}});
}

// The keys an Add payload must carry.
Entries required_add_fields() {
    // Together these decode to the `minimal` request of ReadsNewTasks. Tests extend the list with
    // `with` or trim it with `without` to make one field wrong, missing or repeated.
    return {{"command", "ls"},
            {"path", "/tmp"},
            {"envs", build::map({})},
            {"start_immediately", no},
            {"stashed", no},
            {"group", "default"},
            {"dependencies", build::array({})}};
}

// Appends without removing duplicates, so adding a key that is already present yields a map with a
// repeated key, which the "duplicate field" cases rely on.
Entries with(Entries entries, const Entries& more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// Removes every entry whose key encodes to the same bytes as the given text. A key written as a
// byte string would therefore not match, and names that are not present are ignored.
Entries without(Entries entries, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        // The key is encoded once so that it can be compared with the entries' keys by their
        // bytes.
        const Item text(key);
        std::erase_if(entries, [&](const auto& entry) { return entry.first.bytes == text.bytes; });
    }
    return entries;
}

// Fixed day and minute 7, second 8. Only the hour, the nanoseconds and the offset in seconds vary.
// The result is dereferenced unchecked, so every caller must pass valid values.
DateTime at(int hour, std::uint32_t nanos, std::int32_t offset) {
    return *DateTime::from_local(2024, 5, 6, hour, 7, 8, nanos, offset);
}

// An envelope is accepted as a bare kind name, a one-entry map, a tagged name or a sequence, and
// each form must give the same request.
TEST(ClientRequestDecoding, ReadsTheEnvelopeInBothForms) {
    // Status is read from a bare string, from a map whose payload 7 is left unread, and through a
    // tag. A byte-string key names the kind just like a text key. A byte-string payload for
    // EditRequest yields one id per byte, so the three bytes give ids 1, 2 and 3. Repeated ids
    // such as 1, 2, 2 are kept as given.
    const std::pair<Item, ClientRequest> cases[] = {
        {"Status", R{R::Status{}}},
        {request("Status", 7), R{R::Status{}}},
        {build::tag(55, "Status"), R{R::Status{}}},
        // A bare kind name takes its payload from the item after it.
        {build::sequence({"Remove", build::array({4})}), R{R::Remove{{4}}}},
        {build::map({{build::bytes("Remove"), build::array({1, 2, 2})}}), R{R::Remove{{1, 2, 2}}}},
        {request("EditRequest", build::bytes("\x01\x02\x03")), R{R::EditRequest{{1, 2, 3}}}},
        {request("EditRestore", build::indefinite_array({})), R{R::EditRestore{{}}}},
        // What follows the request is not looked at.
        {build::sequence({"Status", build::hex("ff ff")}), R{R::Status{}}},
    };
    // ASSERT stops at the first refused case and prints its error text, since comparing against a
    // missing value would say nothing useful.
    for (const auto& [payload, expected] : cases) {
        auto decoded = decode_client_request(payload.bytes);
        ASSERT_TRUE(decoded) << cbor::error_text(decoded.error());
        EXPECT_EQ(*decoded, expected);
    }
}

// An Add payload is read from a minimal record, from one with explicit empty optionals, and from
// one that uses every form the reader must tolerate.
TEST(ClientRequestDecoding, ReadsNewTasks) {
    // Fields in order: command, path, envs, start_immediately, stashed, group, enqueue_at,
    // dependencies, priority and label. The last four are empty.
    NewTaskRequest minimal{"ls", "/tmp", {}, false, false, "default", {}, {}, {}, {}};
    // envs keeps "/b" for PATH because the payload repeats PATH and the later value replaces the
    // earlier one. Dependencies stay in their given order, 3 then 1.
    NewTaskRequest full{"make", "/src",   {{"PATH", "/b"}, {"K", "v"}}, true,
                        true,   "build",  at(1, 500'000'000, 7200),     std::vector<TaskId>{3, 1},
                        -5,     "nightly"};
    // The first two cases show that enqueue_at, priority and label may be absent, null or
    // undefined with the same result. The third mixes an indefinite-length map, byte-string keys,
    // keys out of order, an unknown created_at holding nested content, a tag around a bool, and a
    // chunked path joined as "/s" + "rc" = "/src". Its date string with .5 and +02:00 matches
    // at(1, 500'000'000, 7200), since 7200 seconds is two hours.
    const std::pair<Item, NewTaskRequest> cases[] = {
        {build::map(required_add_fields()), minimal},
        {build::map(with(required_add_fields(), {{"enqueue_at", build::null()},
                                                 {"priority", build::undefined()},
                                                 {"label", build::null()}})),
         minimal},
        {build::indefinite_map(
             {{"label", "nightly"},
              {build::bytes("priority"), -5},
              {"dependencies", build::array({3, 1})},
              {"enqueue_at", "2024-05-06T01:07:08.5+02:00"},
              {"created_at", build::map({{"nested", build::array({build::map({})})}})},
              {build::bytes("group"), "build"},
              {"stashed", yes},
              {"start_immediately", build::tag(1, yes)},
              {"envs", build::indefinite_map({{"PATH", "/a"}, {"K", "v"}, {"PATH", "/b"}})},
              {"path", build::text_chunks({"/s", "rc"})},
              {build::bytes("command"), "make"}}),
         full},
    };
    for (const auto& [payload, expected] : cases) {
        // Each payload is wrapped in the Add envelope before decoding.
        auto decoded = decode_client_request(request("Add", payload).bytes);
        ASSERT_TRUE(decoded) << cbor::error_text(decoded.error());
        EXPECT_EQ(*decoded, R{R::Add{expected}});
    }
}

// One accepted case, or a few, for each remaining kind, including the alternative forms a payload
// may take.
TEST(ClientRequestDecoding, ReadsEveryOtherKind) {
    // A null label decodes to an empty optional, and a negative priority is kept as is.
    const Item editable = build::map({{"id", 2},
                                      {"command", "ls -l"},
                                      {"path", "/"},
                                      {"label", build::null()},
                                      {"priority", -1}});
    // One TaskToRestart record whose fields are all present, so it decodes to {9, "x", "/p", "l",
    // 3}.
    const Item restart = build::map({{"task_id", 9},
                                     {"original_command", "x"},
                                     {"path", "/p"},
                                     {"label", "l"},
                                     {"priority", 3}});
    // The three selector forms: a map {"TaskIds": [...]}, the bare string "All", and a map
    // {"Group": name}.
    const TaskSelector ids{TaskSelector::TaskIds{{1, 2}}};
    const TaskSelector all{TaskSelector::All{}};
    const TaskSelector group{TaskSelector::Group{"g"}};
    // Switch takes its ids by key name, so the reversed keys still give {1, 2}. Optional fields
    // such as enqueue_at, signal and group read as empty when absent or null. An Env variant takes
    // a positional array, where an extra fourth element is ignored, or a map in any key order,
    // where an unknown key such as value under Unset is ignored. Group List reads from a string or
    // from a map with an ignored payload. Add leaves parallel_tasks empty when it is null or
    // absent. An empty byte string for EditedTasks gives an empty list.
    const std::pair<Item, ClientRequest> cases[] = {
        {request("Switch", build::map({{"task_id_2", 2}, {"task_id_1", 1}})), R{R::Switch{{1, 2}}}},
        {request("Stash", build::map({{"tasks", build::map({{"TaskIds", build::array({1, 2})}})},
                                      {"enqueue_at", build::null()}})),
         R{R::Stash{{ids, {}}}}},
        {request("Enqueue", build::map({{"tasks", "All"}, {"enqueue_at", "2024-05-06T01:07:08Z"}})),
         R{R::Enqueue{{all, at(1, 0, 0)}}}},
        {request("Start", build::map({{"tasks", build::map({{"Group", "g"}})}})),
         R{R::Start{{group}}}},
        {request("Restart", build::map({{"tasks", build::array({restart})},
                                        {"start_immediately", yes},
                                        {"stashed", no}})),
         R{R::Restart{{{{9, "x", "/p", "l", 3}}, true, false}}}},
        {request("Pause", build::map({{"tasks", "All"}, {"wait", yes}})), R{R::Pause{{all, true}}}},
        {request("Kill", build::map({{"tasks", "All"}})), R{R::Kill{{all, {}}}}},
        {request("Kill", build::map({{"tasks", "All"}, {"signal", build::null()}})),
         R{R::Kill{{all, {}}}}},
        {request("Kill", build::map({{"tasks", "All"}, {"signal", "SigStop"}})),
         R{R::Kill{{all, TaskSignal::SigStop}}}},
        {request("Send", build::map({{"task_id", 4}, {"input", "secret\n"}})),
         R{R::Send{{4, "secret\n"}}}},
        {request("EditedTasks", build::array({editable})),
         R{R::EditedTasks{{{2, "ls -l", "/", {}, -1}}}}},
        {request("EditedTasks", build::bytes("")), R{R::EditedTasks{}}},
        {request("Env", build::map({{"Set", build::array({4, "X", "1"})}})),
         R{R::Env{{EnvRequest::Set{4, "X", "1"}}}}},
        {request("Env", build::map({{"Set", build::array({4, "X", "1", "beyond"})}})),
         R{R::Env{{EnvRequest::Set{4, "X", "1"}}}}},
        {request("Env",
                 build::map({{"Set", build::map({{"value", "1"}, {"key", "X"}, {"task_id", 4}})}})),
         R{R::Env{{EnvRequest::Set{4, "X", "1"}}}}},
        {request("Env",
                 build::map({{"Unset", build::map({{"task_id", 4}, {"key", "X"}, {"value", 1}})}})),
         R{R::Env{{EnvRequest::Unset{4, "X"}}}}},
        {request("Group", "List"), R{R::Group{{GroupRequest::List{}}}}},
        {request("Group", build::map({{"List", build::array({})}})),
         R{R::Group{{GroupRequest::List{}}}}},
        {request("Group", build::map({{"Remove", "g"}})), R{R::Group{{GroupRequest::Remove{"g"}}}}},
        {request("Group", build::map({{"Add", build::array({"g", build::null()})}})),
         R{R::Group{{GroupRequest::Add{"g", {}}}}}},
        {request("Group", build::map({{"Add", build::map({{"name", "g"}})}})),
         R{R::Group{{GroupRequest::Add{"g", {}}}}}},
        {request("Group",
                 build::map({{"Add", build::map({{"parallel_tasks", 3}, {"name", "g"}})}})),
         R{R::Group{{GroupRequest::Add{"g", 3}}}}},
        {request("Parallel", build::map({{"group", "g"}, {"parallel_tasks", 0}})),
         R{R::Parallel{{0, "g"}}}},
        {request("Log", build::map({{"tasks", "All"}, {"send_logs", yes}})),
         R{R::Log{{all, true, {}}}}},
        {request("Stream", build::map({{"tasks", build::map({{"TaskIds", build::array({})}})},
                                       {"lines", 5}})),
         R{R::Stream{{TaskSelector{TaskSelector::TaskIds{}}, 5}}}},
        {request("Reset", build::map({{"target", "All"}})),
         R{R::Reset{{ResetTarget{ResetTarget::All{}}}}}},
        {request("Reset",
                 build::map({{"target", build::map({{"Groups", build::array({"a", "b"})}})}})),
         R{R::Reset{{ResetTarget{ResetTarget::Groups{{"a", "b"}}}}}}},
        {request("Reset", build::map({{"target", build::map({{"Groups", build::array({})}})}})),
         R{R::Reset{{ResetTarget{ResetTarget::Groups{}}}}}},
        {request("Clean", build::map({{"successful_only", yes}, {"group", build::null()}})),
         R{R::Clean{{true, {}}}}},
        {request("DaemonShutdown", "Graceful"), R{R::DaemonShutdown{ShutdownKind::Graceful}}},
        {request("DaemonShutdown", "Emergency"), R{R::DaemonShutdown{ShutdownKind::Emergency}}},
    };
    for (const auto& [payload, expected] : cases) {
        auto decoded = decode_client_request(payload.bytes);
        // The message names the expected request through its debug form, so a failing row in the
        // long table can be found.
        ASSERT_TRUE(decoded) << debug_client_request(expected) << ": "
                             << cbor::error_text(decoded.error());
        EXPECT_EQ(*decoded, expected) << debug_client_request(expected);
    }
}

// An unknown key holding a million nested arrays must be skipped without a refusal, and the Add
// record around it must still be read.
TEST(ClientRequestDecoding, SkipsUnknownValuesHoweverDeeplyTheyNest) {
    auto payload = request(
        "Add",
        build::map(with(required_add_fields(), {{"unknown", build::nested_arrays(1'000'000, 0)}})));
    auto decoded = decode_client_request(payload.bytes);
    ASSERT_TRUE(decoded);
    // std::get throws if another kind was decoded, which fails the test. The unknown key comes
    // after the required fields, so success also shows that the record's end was found after the
    // skip.
    EXPECT_EQ(std::get<R::Add>(decoded->variant).request.command, "ls");
}

TEST(ClientRequestDecoding, RefusesWithTheTextsClientsKnow) {
    // The list that the unknown-variant message gives for the envelope, in the decoder's order.
    // Any change to the kinds or their order must change this text too.
    const std::string kinds =
        "one of `Add`, `Remove`, `Switch`, `Stash`, `Enqueue`, `Start`, `Restart`, `Pause`, "
        "`Kill`, `Send`, `EditRequest`, `EditRestore`, `EditedTasks`, `Env`, `Group`, "
        "`Parallel`, `Status`, `Log`, `Stream`, `Reset`, `Clean`, `DaemonShutdown`";
    // Builds the text of a Semantic refusal whose first part is None. Cases with another first
    // part, such as the Pause one, are written out whole.
    const auto semantic = [](std::string message) {
        return "refused: Semantic(None, \"" + message + "\")";
    };
    // Texts are compared whole, so any change of wording fails here. The envelope must be a bare
    // string or a one-entry definite map: two entries, an indefinite map even with one entry, and
    // an array are refused, and kind names are case-sensitive. When group and command are both
    // missing, command is the one reported. 1 << 31 is 2147483648, one past the largest i32. A key
    // spelt Tasks counts as a missing tasks. A byte string where records are expected is read as
    // its integers.
    const std::pair<Item, std::string> cases[] = {
        // The envelope.
        {request("Shutdown", 1), semantic("unknown variant `Shutdown`, expected " + kinds)},
        {build::map({{"Status", 1}, {"Remove", 2}}), semantic("invalid type: map, expected enum")},
        {build::indefinite_map({{"Status", 1}}), semantic("invalid type: map, expected enum")},
        {build::array({"Status"}), semantic("invalid type: sequence, expected enum")},
        {Item(std::string(4097, 'S')), semantic("invalid type: string, expected str or bytes")},
        {"status", semantic("unknown variant `status`, expected " + kinds)},
        {build::hex("a1 62 c3 28 00"), "refused: Syntax(1)"},
        {build::hex("a1 63 41 64"),
         R"(refused: Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"},
        // Records.
        {request("Add", build::map(without(required_add_fields(), {"command"}))),
         semantic("missing field `command`")},
        {request("Add", build::map(without(required_add_fields(), {"group", "command"}))),
         semantic("missing field `command`")},
        {request("Add", build::map(without(required_add_fields(), {"dependencies"}))),
         semantic("missing field `dependencies`")},
        {request("Add", build::map(with(required_add_fields(), {{"group", "default"}}))),
         semantic("duplicate field `group`")},
        {request("Add", build::map(with(without(required_add_fields(), {"path"}),
                                        {{"path", build::null()}}))),
         semantic("invalid type: null, expected string")},
        {request("Add",
                 build::map(with(required_add_fields(), {{"priority", std::int64_t{1} << 31}}))),
         semantic("invalid value: integer `2147483648`, expected i32")},
        {request("Add", build::map(with(without(required_add_fields(), {"dependencies"}),
                                        {{"dependencies", build::array({-1})}}))),
         semantic("unexpected negative integer")},
        {request("Add", build::map(with(without(required_add_fields(), {"envs"}),
                                        {{"envs", build::array({})}}))),
         semantic("invalid type: sequence, expected map")},
        {request("Add", build::map(with(without(required_add_fields(), {"command"}),
                                        {{"command", build::hex("62 ff 41")}}))),
         "refused: Syntax(86)"},
        {request("Pause", build::map({{"tasks", "All"}, {"wait", 1}})),
         "refused: Semantic(Some(23), \"expected bool\")"},
        {request("Log", build::map({{"tasks", "All"}})), semantic("missing field `send_logs`")},
        {request("Log", build::map({{"lines", 1}})), semantic("missing field `tasks`")},
        {request("Start", build::map({{"Tasks", "All"}})), semantic("missing field `tasks`")},
        {request("Start", build::map({{"tasks", "All"}, {"tasks", 5}})),
         semantic("duplicate field `tasks`")},
        {request("Switch", build::array({1, 2})), semantic("invalid type: sequence, expected map")},
        {request("Switch", build::map({})), semantic("missing field `task_id_1`")},
        {request("Remove", build::array({build::tag(2, build::bytes(std::string(17, '\x01')))})),
         semantic("bigint too large")},
        {request("Remove", build::array({build::tag(3, build::bytes("\x01"))})),
         semantic("unexpected negative integer")},
        {request("Parallel", build::map({})), semantic("missing field `parallel_tasks`")},
        {request("Restart", build::map({{"tasks", build::array({})}, {"start_immediately", no}})),
         semantic("missing field `stashed`")},
        {request("Restart", build::map({{"tasks", build::array({build::map({{"task_id", 1},
                                                                            {"command", "x"},
                                                                            {"path", "/"},
                                                                            {"priority", 0}})})}})),
         semantic("missing field `original_command`")},
        {request("Restart", build::map({{"tasks", build::bytes("\x05")}})),
         semantic("invalid type: integer `5`, expected struct TaskToRestart")},
        {request("EditedTasks",
                 build::array({build::map(
                     {{"id", 1}, {"original_command", "x"}, {"path", "/"}, {"priority", 0}})})),
         semantic("missing field `command`")},
        {request("EditedTasks",
                 build::array({build::map(
                     {{"id", 1}, {"command", "x"}, {"path", "/"}, {"priority", build::null()}})})),
         semantic("invalid type: null, expected integer")},
        {request("EditedTasks", build::bytes("\x01\x02")),
         semantic("invalid type: integer `1`, expected struct EditableTask")},
        // Enumerations.
        {request("Kill", build::map({{"tasks", "All"}, {"signal", "sigstop"}})),
         semantic("unknown variant `sigstop`, expected one of `SigInt`, `SigKill`, `SigTerm`, "
                  "`SigCont`, `SigStop`")},
        {request("Kill", build::map({{"tasks", "Everything"}})),
         semantic("unknown variant `Everything`, expected one of `TaskIds`, `Group`, `All`")},
        {request("Kill", build::map({{"tasks", build::array({})}})),
         semantic("invalid type: sequence, expected enum")},
        // The value of a variant without data, given as a map, is left unread: here the reader
        // takes the 1 for the record's next key.
        {request("Pause", build::map({{"tasks", build::map({{"All", 1}})}, {"wait", yes}})),
         semantic("invalid type: integer `1`, expected str or bytes")},
        {request("Reset", build::map({{"target", "None"}})),
         semantic("unknown variant `None`, expected `All` or `Groups`")},
        {request("DaemonShutdown", "graceful"),
         semantic("unknown variant `graceful`, expected `Emergency` or `Graceful`")},
        {request("Env", build::map({{"set", build::array({4, "X", "1"})}})),
         semantic("unknown variant `set`, expected `Set` or `Unset`")},
        {request("Env", build::map({{"Set", build::array({4, "X"})}})),
         semantic("invalid length 2, expected struct variant EnvRequest::Set with 3 elements")},
        {request("Env", build::map({{"Unset", build::indefinite_array({4})}})),
         semantic("invalid length 1, expected struct variant EnvRequest::Unset with 2 elements")},
        {request("Env", build::map({{"Set", build::tag(1, build::map({}))}})),
         semantic("invalid type: tag, expected struct variant EnvRequest::Set")},
        {request("Env", build::map({{"Unset", "X"}})),
         semantic("invalid type: string, expected struct variant EnvRequest::Unset")},
        {request("Env", build::map({{"Set", build::map({{"task_id", 4}, {"key", "X"}})}})),
         semantic("missing field `value`")},
        {request("Group", build::map({{"Add", build::array({"g"})}})),
         semantic("invalid length 1, expected struct variant GroupRequest::Add with 2 elements")},
        {request("Group", build::map({{"Add", build::map({})}})), semantic("missing field `name`")},
        {request("Group", "Delete"),
         semantic("unknown variant `Delete`, expected one of `Add`, `Remove`, `List`")},
        // Date-times.
        {request("Stash", build::map({{"tasks", "All"}, {"enqueue_at", "2024-05-06"}})),
         semantic("premature end of input")},
        {request("Stash", build::map({{"tasks", "All"}, {"enqueue_at", "2024-05-06T01:07:08Z!"}})),
         semantic("trailing input")},
        {request("Stash", build::map({{"tasks", "All"}, {"enqueue_at", "2024-05-06 01:07:08Z"}})),
         semantic("input contains invalid characters")},
        {request("Stash",
                 build::map({{"tasks", "All"}, {"enqueue_at", "2024-13-06T01:07:08+01:00"}})),
         semantic("input is out of range")},
        {request("Stash", build::map({{"tasks", "All"}, {"enqueue_at", 5}})),
         semantic("invalid type: integer `5`, expected str")},
    };
    // Among the date-time cases, a date alone, text after the offset, a space in place of T, month
    // 13 and an integer are each refused with their own message.
    for (const auto& [payload, expected] : cases) {
        EXPECT_EQ(decode_text(payload), expected);
    }
}

// Checks the exact debug text for each kind, including which values are replaced by "hidden".
TEST(ClientRequestDebugForm, HidesSecretsAndShowsEverythingElse) {
    // Add envs print as "hidden" even when empty, as do Send input and the Env Set value, while
    // Env Unset shows its key. Optionals print as Some(...) or None, and a date-time prints with
    // +00:00 where the wire form uses Z.
    const std::pair<ClientRequest, std::string> cases[] = {
        {R{R::Status{}}, "Status"},
        {R{R::Add{{"ls",
                   "/tmp",
                   {{"TOKEN", "s3cret"}},
                   false,
                   true,
                   "default",
                   at(1, 0, 0),
                   {1, 2},
                   9,
                   "l"}}},
         "Add(Task { command: \"ls\", path: \"/tmp\", envs: \"hidden\", start_immediately: false, "
         "stashed: true, group: \"default\", enqueue_at: Some(2024-05-06T01:07:08+00:00), "
         "dependencies: [1, 2], label: Some(\"l\") })"},
        {R{R::Add{{"ls", "/", {}, false, false, "g", {}, {}, {}, {}}}},
         "Add(Task { command: \"ls\", path: \"/\", envs: \"hidden\", start_immediately: false, "
         "stashed: false, group: \"g\", enqueue_at: None, dependencies: [], label: None })"},
        {R{R::Send{{4, "password\n"}}}, "Send(SendRequest { task_id: 4, input: \"hidden\" })"},
        {R{R::Env{{EnvRequest::Set{4, "TOKEN", "s3cret"}}}},
         "Env(Set { task_id: 4, key: \"TOKEN\", value: \"hidden\" })"},
        {R{R::Env{{EnvRequest::Unset{4, "TOKEN"}}}}, "Env(Unset { task_id: 4, key: \"TOKEN\" })"},
        {R{R::Remove{{1, 2}}}, "Remove([1, 2])"},
        {R{R::EditedTasks{{{2, "ls", "/", {}, -1}}}},
         "EditedTasks([EditableTask { id: 2, original_command: \"ls\", path: \"/\", label: None, "
         "priority: -1 }])"},
        {R{R::Group{{GroupRequest::Add{"g", 2}}}},
         "Group(Add { name: \"g\", parallel_tasks: Some(2) })"},
        {R{R::Group{{GroupRequest::Remove{"g"}}}}, "Group(Remove(\"g\"))"},
        {R{R::Group{{GroupRequest::List{}}}}, "Group(List)"},
        {R{R::Switch{{1, 2}}}, "Switch(SwitchRequest { task_id_1: 1, task_id_2: 2 })"},
        {R{R::Stash{{TaskSelector{TaskSelector::TaskIds{{3}}}, {}}}},
         "Stash(StashRequest { tasks: TaskIds([3]), enqueue_at: None })"},
        {R{R::Enqueue{{TaskSelector{TaskSelector::Group{"g"}}, {}}}},
         "Enqueue(EnqueueRequest { tasks: Group(\"g\"), enqueue_at: None })"},
        {R{R::Restart{{{{9, "x", "/p", "l", 3}}, true, false}}},
         "Restart(RestartRequest { tasks: [TaskToRestart { task_id: 9, original_command: \"x\", "
         "path: \"/p\", label: Some(\"l\"), priority: 3 }], start_immediately: true, stashed: "
         "false })"},
        {R{R::Kill{{TaskSelector{TaskSelector::All{}}, TaskSignal::SigStop}}},
         "Kill(KillRequest { tasks: All, signal: Some(SigStop) })"},
        {R{R::Log{{TaskSelector{TaskSelector::All{}}, true, 10}}},
         "Log(LogRequest { tasks: All, send_logs: true, lines: Some(10) })"},
        {R{R::Reset{{ResetTarget{ResetTarget::Groups{{"a"}}}}}},
         "Reset(ResetRequest { target: Groups([\"a\"]) })"},
        {R{R::Clean{{false, "g"}}},
         "Clean(CleanRequest { successful_only: false, group: Some(\"g\") })"},
        {R{R::DaemonShutdown{ShutdownKind::Emergency}}, "DaemonShutdown(Emergency)"},
    };
    for (const auto& [request, text] : cases) {
        // The whole text is compared, so field order and punctuation are pinned as well.
        EXPECT_EQ(debug_client_request(request), text);
    }
}

}  // namespace
}  // namespace vemto_lib::message

// The argument reader: each kind against absent keys, null, wrong types, other letter cases and a
// raw byte payload, with the exact texts the pages receive.

#include "presentation/commands/arguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;

// What one read gave: the value written as JSON, or the error text.
using Read = std::function<std::expected<json, std::string>(const ArgumentReader&)>;

// The error text passes through untouched and the value becomes JSON, so reads of different types
// can sit in one table and be compared with one operator. A bool becomes true or false and a list
// of texts becomes an array.
template <class T>
std::expected<json, std::string> as_json(std::expected<T, std::string> value) {
  if (!value) return std::unexpected(value.error());
  return json(*value);
}

// Overload resolution prefers this non-template function for an optional text, so the template
// above does not take it. An absent text becomes JSON null and an empty one stays "", which keeps
// the two apart in the comparisons.
std::expected<json, std::string> as_json(std::expected<std::optional<std::string>, std::string> value) {
  if (!value) return std::unexpected(value.error());
  return *value ? json(**value) : json(nullptr);
}

// Each read fixes both the kind and the key it asks for. The JSON in a table row has to use that
// same key, such as `filename` here, or the row tests a missing key instead of the value it means
// to test.
const Read REQUIRED_TEXT = [](const ArgumentReader& r) { return as_json(r.required_text("filename")); };
const Read OPTIONAL_TEXT = [](const ArgumentReader& r) { return as_json(r.optional_text("customFolder")); };
const Read REQUIRED_BOOL = [](const ArgumentReader& r) { return as_json(r.required_bool("on")); };
const Read OPTIONAL_BOOL = [](const ArgumentReader& r) { return as_json(r.optional_bool("force")); };
const Read TEXT_LIST = [](const ArgumentReader& r) { return as_json(r.required_text_list("skipped")); };

// One row: the read to run, the command name that must appear in the error text, the arguments,
// and the exact outcome.
struct Case {
  std::string label;
  std::string command;
  Read read;
  std::string args;  // the arguments object as JSON text
  // Comparing two `std::expected` values also compares which side they hold, so an error can't
  // pass for a value, nor a value for an error.
  std::expected<json, std::string> expected;
};

// Lets a row state an error as plain text; the result converts to the error side of `expected` in
// `Case`.
std::unexpected<std::string> fails(std::string text) { return std::unexpected(std::move(text)); }

// `json::parse` throws on malformed text, so a typing mistake in a row ends the test with an
// exception and isn't mistaken for a refused argument.
CommandRequest request_for(std::string command, const std::string& args) {
  CommandRequest request;
  request.name = std::move(command);
  request.args = json::parse(args);
  return request;
}

// The rows pin three rules. Keys match by exact spelling, so `Filename` counts as missing. A
// required kind tells a missing key from a null one: the first gives "missing required key", the
// second the wrong type text. An optional kind treats both alike, as null for text and false for a
// bool, yet still refuses a value of another type, such as 1 for `force`.
TEST(ArgumentReader, KindsAgainstValues) {
  // A required text may be empty, and a list may be empty or hold the same text twice, so the
  // reader checks types and leaves content to the command. One number among the texts refuses the
  // whole list.
  const std::vector<Case> cases = {
      {"text", "delete_model_file", REQUIRED_TEXT, R"({"filename":"ggml-tiny.bin"})", json("ggml-tiny.bin")},
      {"text absent", "delete_model_file", REQUIRED_TEXT, "{}",
       fails("invalid args `filename` for command `delete_model_file`: command delete_model_file missing required key filename")},
      {"text null", "delete_model_file", REQUIRED_TEXT, R"({"filename":null})",
       fails("invalid args `filename` for command `delete_model_file`: campo \"filename\" deve ser um texto")},
      {"text number", "delete_model_file", REQUIRED_TEXT, R"({"filename":5})",
       fails("invalid args `filename` for command `delete_model_file`: campo \"filename\" deve ser um texto")},
      {"text under another letter case", "delete_model_file", REQUIRED_TEXT, R"({"Filename":"x"})",
       fails("invalid args `filename` for command `delete_model_file`: command delete_model_file missing required key filename")},
      {"empty text", "delete_model_file", REQUIRED_TEXT, R"({"filename":""})", json("")},
      {"optional text", "scan_for_models", OPTIONAL_TEXT, R"({"customFolder":"/tmp/x"})", json("/tmp/x")},
      {"optional text absent", "scan_for_models", OPTIONAL_TEXT, "{}", json(nullptr)},
      {"optional text null", "scan_for_models", OPTIONAL_TEXT, R"({"customFolder":null})", json(nullptr)},
      {"optional text under snake case", "scan_for_models", OPTIONAL_TEXT, R"({"custom_folder":"/tmp/x"})", json(nullptr)},
      {"optional text list", "scan_for_models", OPTIONAL_TEXT, R"({"customFolder":["/tmp"]})",
       fails("invalid args `customFolder` for command `scan_for_models`: campo \"customFolder\" deve ser um texto")},
      {"bool", "set_hotkey_observe", REQUIRED_BOOL, R"({"on":true})", json(true)},
      {"bool absent", "set_hotkey_observe", REQUIRED_BOOL, "{}",
       fails("invalid args `on` for command `set_hotkey_observe`: command set_hotkey_observe missing required key on")},
      {"bool null", "set_hotkey_observe", REQUIRED_BOOL, R"({"on":null})",
       fails("invalid args `on` for command `set_hotkey_observe`: campo \"on\" deve ser true ou false")},
      {"bool as text", "set_hotkey_observe", REQUIRED_BOOL, R"({"on":"true"})",
       fails("invalid args `on` for command `set_hotkey_observe`: campo \"on\" deve ser true ou false")},
      {"optional bool", "check_for_update", OPTIONAL_BOOL, R"({"force":true})", json(true)},
      {"optional bool absent", "check_for_update", OPTIONAL_BOOL, "{}", json(false)},
      {"optional bool null", "check_for_update", OPTIONAL_BOOL, R"({"force":null})", json(false)},
      {"optional bool number", "check_for_update", OPTIONAL_BOOL, R"({"force":1})",
       fails("invalid args `force` for command `check_for_update`: campo \"force\" deve ser true ou false")},
      {"list", "finish_permission_repair", TEXT_LIST, R"({"skipped":["microphone","microphone"]})",
       json{"microphone", "microphone"}},
      {"empty list", "finish_permission_repair", TEXT_LIST, R"({"skipped":[]})", json::array()},
      {"list absent", "finish_permission_repair", TEXT_LIST, "{}",
       fails("invalid args `skipped` for command `finish_permission_repair`: command finish_permission_repair missing required key "
             "skipped")},
      {"list null", "finish_permission_repair", TEXT_LIST, R"({"skipped":null})",
       fails("invalid args `skipped` for command `finish_permission_repair`: campo \"skipped\" deve ser uma lista de textos")},
      {"list of numbers", "finish_permission_repair", TEXT_LIST, R"({"skipped":["microphone",3]})",
       fails("invalid args `skipped` for command `finish_permission_repair`: campo \"skipped\" deve ser uma lista de textos")},
      {"list as text", "finish_permission_repair", TEXT_LIST, R"({"skipped":"microphone"})",
       fails("invalid args `skipped` for command `finish_permission_repair`: campo \"skipped\" deve ser uma lista de textos")},
      {"arguments not an object", "delete_model_file", REQUIRED_TEXT, "[\"ggml-tiny.bin\"]",
       fails("invalid args `filename` for command `delete_model_file`: command delete_model_file missing required key filename")},
  };
  for (const auto& c : cases) {
    const CommandRequest request = request_for(c.command, c.args);
    // The label is printed on a mismatch, since the rows share this one assertion and the line
    // number would not tell them apart.
    EXPECT_EQ(c.read(ArgumentReader(request)), c.expected) << c.label;
  }
}

// The arguments are an empty object, for which the optional kinds would answer null and false in
// the table above. Here they fail as well, so the raw flag has to be checked before absence is
// accepted.
TEST(ArgumentReader, RawPayloadIsRefusedByEveryKind) {
  CommandRequest request = request_for("verify_speech_model", "{}");
  request.raw_payload = true;
  const ArgumentReader reader(request);
  for (const auto& read : {REQUIRED_TEXT, OPTIONAL_TEXT, REQUIRED_BOOL, OPTIONAL_BOOL, TEXT_LIST}) {
    auto value = read(reader);
    // Stops here if a value came back, because `error()` may not be called on an `expected` that
    // holds a value.
    ASSERT_FALSE(value);
    EXPECT_TRUE(value.error().ends_with("but the IPC call used a bytes payload")) << value.error();
  }
  // The loop checks the common ending only; these two check the whole text, with the key named
  // both in the prefix and in the reason. `required_config` is called directly because its record
  // type has no `as_json` use in the reads above.
  EXPECT_EQ(reader.required_text("filename").error(),
            "invalid args `filename` for command `verify_speech_model`: command verify_speech_model expected a value for key "
            "filename but the IPC call used a bytes payload");
  EXPECT_EQ(reader.required_config("config").error(),
            "invalid args `config` for command `verify_speech_model`: command verify_speech_model expected a value for key "
            "config but the IPC call used a bytes payload");
}

// Three depths of failure are told apart: a field missing inside the record, a field of the wrong
// type, and the `config` key itself missing. The first two keep the prefix for `config` and name
// the field in the reason.
TEST(ArgumentReader, ConfigRecordFollowsTheFileRules) {
  auto read = [](const std::string& args) {
    const CommandRequest request = request_for("update_config", args);
    return ArgumentReader(request).required_config("config");
  };
  // Holds the fields given here and leaves out `spoken_punctuation`, whose absence reads as on and
  // not as the false a plain bool would default to.
  auto config = read(R"({"config":{"language":"en","mode":"toggle","shortcut":"F8","auto_paste":false,"show_overlay":true}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->language, "en");
  EXPECT_TRUE(config->spoken_punctuation);  // absent: on
  EXPECT_FALSE(config->auto_paste);
  // The same record without `shortcut`: that field has no default, so its absence refuses the
  // whole record.
  EXPECT_EQ(read(R"({"config":{"language":"en","mode":"toggle","auto_paste":false,"show_overlay":true}})").error(),
            "invalid args `config` for command `update_config`: campo obrigatório ausente: shortcut");
  EXPECT_EQ(read(R"({"config":{"language":"en","mode":"toggle","shortcut":"F8","auto_paste":"no","show_overlay":true}})").error(),
            "invalid args `config` for command `update_config`: campo \"auto_paste\" deve ser true ou false");
  EXPECT_EQ(read("{}").error(), "invalid args `config` for command `update_config`: command update_config missing required key config");
}

// Checks which fields of the record may be left out, that unknown fields are dropped, and the
// reason given for each kind of bad record.
TEST(ArgumentReader, SetupFinishRecord) {
  auto read = [](const std::string& finish) {
    // The record is spliced in as raw JSON text, so a case can put something other than an object
    // there: `"pt"` with its quotes gives `{"finish":"pt"}`.
    const CommandRequest request = request_for("complete_onboarding", R"({"finish":)" + finish + "}");
    return ArgumentReader(request).required_setup_finish("finish");
  };
  const std::string complete =
      R"({"language":"pt","secondary_language":"en","shortcut":"F8","mode":"toggle","skipped_permissions":["microphone"],)"
      R"("skipped_model":true,"improve_phrasing":true,"other":1})";
  // The extra `other` field in the input changes nothing: the record equals one built from the
  // known fields alone.
  EXPECT_EQ(read(complete), (SetupFinish{"pt", "en", "F8", "toggle", {"microphone"}, true, true}));
  // Without `secondary_language` and `improve_phrasing` the record still reads, with "" and false
  // in their places.
  EXPECT_EQ(read(R"({"language":"pt","shortcut":"F8","mode":"toggle","skipped_permissions":[],"skipped_model":false})"),
            (SetupFinish{"pt", "", "F8", "toggle", {}, false, false}));

  const std::string prefix = "invalid args `finish` for command `complete_onboarding`: ";
  // Inside this record null is a wrong type even for a field that may be absent, as the
  // `secondary_language` and `improve_phrasing` rows show. That differs from optional top-level
  // arguments, where null reads as absent.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"shortcut":"F8","mode":"toggle","skipped_permissions":[],"skipped_model":false})", "campo obrigatório ausente: language"},
      {R"({"language":"pt","shortcut":"F8","mode":"toggle","skipped_model":false})", "campo obrigatório ausente: skipped_permissions"},
      {R"({"language":"pt","shortcut":"F8","mode":"toggle","skipped_permissions":[]})", "campo obrigatório ausente: skipped_model"},
      {R"({"language":"pt","secondary_language":null,"shortcut":"F8","mode":"toggle","skipped_permissions":[],"skipped_model":false})",
       "campo \"secondary_language\" deve ser um texto"},
      {R"({"language":"pt","shortcut":"F8","mode":"toggle","skipped_permissions":[],"skipped_model":false,"improve_phrasing":null})",
       "campo \"improve_phrasing\" deve ser true ou false"},
      {R"("pt")", "campo \"finish\" deve ser um objeto"},
  };
  // The failing record itself is printed on a mismatch, as these rows carry no label.
  for (const auto& [finish, reason] : failures) EXPECT_EQ(read(finish).error(), prefix + reason) << finish;
}

}  // namespace
}  // namespace parlivo::commands

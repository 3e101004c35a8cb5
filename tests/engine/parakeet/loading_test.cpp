// Loading Parakeet packages: the vocabulary file, the file finders, the choice of layout, the
// model slot, sessions and their settings.

#include "engine/parakeet/external_data.h"
#include "engine/parakeet/ort_noise_filter.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/parakeet/tdt.h"
#include "engine/parakeet/vocab.h"
#include "parakeet_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace parlivo::engine::parakeet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One row for `parse_vocab`. An empty `error` selects the success branch, so a row that expects a
// failure must carry the full display text, and its `vocab` is then ignored.
struct VocabCase {
  const char* name;
  std::string content;
  // The index is the token ID, so gaps in the IDs have to be written out as empty texts.
  std::vector<std::string> vocab;  // when `error` is empty
  std::string error;
};

class ParakeetVocab : public testing::TestWithParam<VocabCase> {};

// The vector is compared whole, so its length is checked too: a parser that dropped trailing or
// skipped IDs would fail here. Failures must have the Config kind as well as the exact text.
TEST_P(ParakeetVocab, Parse) {
  const auto& c = GetParam();
  const auto parsed = parse_vocab(c.content);
  if (c.error.empty()) {
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(*parsed, c.vocab);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ParakeetErrorKind::Config);
    EXPECT_EQ(parsed.error().display(), c.error);
  }
}

// The highest ID sets the length: "word 5" and "<blk> 8" give nine entries, with empty texts at 0
// to 4, 6 and 7. A line with no space is skipped, but a space with nothing after it is an error.
// 18446744073709551616 is 2^64 and fails as a number, while 2^64 - 1 parses and must be stopped by
// the entry limit; adding one to it in 64 bits would wrap to 0. The row names become test names,
// so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParakeetVocab,
    testing::Values(
        VocabCase{"GapsHoldEmptyTexts", "word 5\n<blk> 8\n", {"", "", "", "", "", "word", "", "", "<blk>"}, ""},
        VocabCase{"LineWithoutSpaceIsSkipped", "lonely\n\nb 1\n", {"", "b"}, ""},
        VocabCase{"PlusSignAndCrLf", "a +0\r\nb 1\r\n", {"a", "b"}, ""},
        VocabCase{"LastLineWithoutFeed", "a 0\nb 1", {"a", "b"}, ""},
        VocabCase{"LaterLineReplaces", "a 0\nb 0\n", {"b"}, ""},
        VocabCase{"LeadingSpaceGivesEmptyText", " 1\n", {"", ""}, ""},
        VocabCase{"ThreeWords", "a b c\n", {}, "Config error: Invalid token ID in vocab: invalid digit found in string"},
        VocabCase{"NegativeId", "a -1\n", {}, "Config error: Invalid token ID in vocab: invalid digit found in string"},
        VocabCase{"EmptyId", "a \n", {}, "Config error: Invalid token ID in vocab: cannot parse integer from empty string"},
        VocabCase{"IdPast64Bits", "a 18446744073709551616\n", {},
                  "Config error: Invalid token ID in vocab: number too large to fit in target type"},
        VocabCase{"IdOfATrillion", "a 1000000000000\n", {},
                  "Config error: Token ID 1000000000000 in vocab is beyond the limit of 1048576 entries"},
        VocabCase{"LargestId", "a 18446744073709551615\n", {},
                  "Config error: Token ID 18446744073709551615 in vocab is beyond the limit of 1048576 entries"},
        VocabCase{"InvalidUtf8", "a 0\n\xff 1\n", {}, "Config error: Failed to read vocab file: stream did not contain valid UTF-8"}),
    [](const auto& param) { return std::string(param.param.name); });

// These folders are not created by the test; the expected results follow from the path text.
// Trailing and doubled slashes do not count, and the root has no last component, which gives
// `nullopt` instead of an empty name.
TEST(ParakeetLoading, PathsCompareByComponent) {
  EXPECT_TRUE(same_folder("/m/pkg", "/m/pkg/"));
  EXPECT_TRUE(same_folder("/m/pkg//", "/m/pkg"));
  EXPECT_FALSE(same_folder("/m/pkg", "/m/pkg2"));
  EXPECT_FALSE(same_folder("/m/pkg", "/m/other/pkg"));
  EXPECT_EQ(last_component("/m/parakeet-ctc-0.6b/"), "parakeet-ctc-0.6b");
  EXPECT_EQ(last_component("/"), std::nullopt);
  EXPECT_TRUE(is_ctc_package("/m/parakeet-ctc-0.6b"));
  EXPECT_TRUE(is_ctc_package("/m/parakeet-ctc-0.6b/"));
  // The whole last component must match, including its case. The ".bak" row below shows that a
  // matching start is not enough.
  EXPECT_FALSE(is_ctc_package("/m/Parakeet-CTC-0.6b"));
  EXPECT_FALSE(is_ctc_package("/m/zivar-adoraz-eri"));
  EXPECT_FALSE(is_ctc_package("/m/parakeet-ctc-0.6b.bak"));
}

// The count is used as it is up to a ceiling of 8, so 6 gives 6 and 16 gives 8. A count of 0 falls
// back to 4 threads.
TEST(ParakeetLoading, IntraOpThreadsFollowTheProcessorCount) {
  const std::vector<std::pair<long, uint64_t>> cases{{0, 4}, {1, 1}, {6, 6}, {8, 8}, {16, 8}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(intra_op_threads_for(processors), threads) << processors;
}

// The 1025 classes are numbered 0 to 1024, so the padding ID is the last class. The same number is
// expected as `blank_id` of a loaded CTC model further down.
TEST(ParakeetLoading, CtcModelSettings) {
  const auto config = default_ctc_model_config();
  EXPECT_EQ(config.architectures, std::vector<std::string>{"ParakeetForCTC"});
  EXPECT_EQ(config.vocab_size, 1025u);
  EXPECT_EQ(config.pad_token_id, 1024u);
}

// The files are created in a fresh folder and the three finders are then asked about that same
// folder, so a row also shows which files a finder must pass over.
struct FinderCase {
  const char* name;
  std::vector<std::string> files;
  std::string ctc, encoder, decoder;  // file found, or "" for the error
};

class ParakeetFinders : public testing::TestWithParam<FinderCase> {};

// The files hold just "x": the choice must rest on names, since none of them could be opened as a
// model.
TEST_P(ParakeetFinders, FindTheModelFiles) {
  TempDir dir;
  for (const auto& file : GetParam().files) test::write_file(dir / file, "x");
  // The `ASSERT` macros return from the enclosing function, which here is the lambda. A failed
  // check for one finder therefore does not stop the other two, and the lambda has to return void.
  auto check = [&](const std::expected<fs::path, ParakeetError>& found, const std::string& want, const std::string& error) {
    if (want.empty()) {
      ASSERT_FALSE(found) << found->string();
      EXPECT_EQ(found.error().display(), "Config error: " + error + dir.path().string());
    } else {
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(*found, dir / want);
    }
  };
  check(find_ctc_model_file(dir.path()), GetParam().ctc, "No model file (*.onnx) found in directory: ");
  check(find_tdt_encoder_file(dir.path()), GetParam().encoder, "No encoder model found in ");
  check(find_tdt_decoder_joint_file(dir.path()), GetParam().decoder, "No decoder_joint model found in ");
}

// In "FixedNamesInOrder" a plain name-ordered listing would give "decoder-model.onnx" for CTC and
// "encoder-model.int8.onnx" for the encoder, so the row proves that the fixed names come first.
// Without a fixed name the listing decides: "alpha.onnx" before "zeta.onnx", "encoder_b.onnx"
// before "encoder_z.onnx". The decoder finder has no such fallback for "joint.onnx". A bare
// ".onnx" does not count as a model, nor does a name ending in ".onnx.data".
INSTANTIATE_TEST_SUITE_P(
    Folders, ParakeetFinders,
    testing::Values(
        FinderCase{"Empty", {}, "", "", ""},
        FinderCase{"FixedNamesInOrder",
                   {"model_q4.onnx", "model_int8.onnx", "encoder-model.int8.onnx", "encoder.onnx", "decoder-model.onnx",
                    "decoder_joint.onnx"},
                   "model_int8.onnx", "encoder.onnx", "decoder_joint.onnx"},
        FinderCase{"ListingInNameOrder",
                   {"zeta.onnx", "alpha.onnx", "encoder_z.onnx", "encoder_b.onnx", "joint.onnx"},
                   "alpha.onnx", "encoder_b.onnx", ""},
        FinderCase{"ExternalDataIsNoModel", {"encoder-model.onnx.data", "model.onnx.data", ".onnx"}, "", "", ""},
        FinderCase{"DecoderOnlyByFixedName", {"decoder_joint-model.int8.onnx", "decoder_joint_other.onnx"},
                   "decoder_joint-model.int8.onnx", "", "decoder_joint-model.int8.onnx"}),
    [](const auto& param) { return std::string(param.param.name); });

// A folder that cannot be listed must look the same as one without models: the finder's own
// message, with no file system exception or system error text coming through.
TEST(ParakeetLoading, UnreadableFolderGivesTheFinderError) {
  const auto missing = fs::path("/nonexistent-parakeet-folder");
  EXPECT_EQ(find_ctc_model_file(missing).error().message, "No model file (*.onnx) found in directory: " + missing.string());
  EXPECT_EQ(find_tdt_encoder_file(missing).error().message, "No encoder model found in " + missing.string());
}

// Holds the slot's mutex for the whole load and releases it on return. The tests then read
// `slot.loaded` without the lock, which is fine as long as a single thread uses the slot.
std::expected<void, std::string> load(ModelSlot& slot, const fs::path& path) {
  std::scoped_lock lock(slot.mutex);
  return load_parakeet_model(slot, path);
}

// The second load must be recognised from the path alone, before the disk is looked at.
TEST(ParakeetLoading, SameFolderTwiceTouchesNoFile) {
  TempDir dir;
  const auto package = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(package, "tdt"));
  ModelSlot slot;
  ASSERT_TRUE(load(slot, package));
  // Remembering the address lets the test tell a kept model from an equal one that was loaded
  // again.
  const auto* first = &slot.loaded->model;
  // With the package gone, a second load that went back to the disk would fail.
  fs::remove_all(package);
  auto again = load(slot, package.string() + "/");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(&slot.loaded->model, first);
  EXPECT_TRUE(std::holds_alternative<TdtModel>(slot.loaded->model));
  // The stored folder keeps the spelling of the first load. As a `std::filesystem::path`, the name
  // with a trailing slash would not compare equal to `package`.
  EXPECT_EQ(slot.loaded->folder, package);
}

// A load has to succeed completely before the slot changes. The order here matters: a good model
// first, then a failure, then a replacement, then the unload.
TEST(ParakeetLoading, FailedLoadKeepsTheEarlierModel) {
  TempDir dir;
  const auto good = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(good, "tdt"));
  const auto broken = dir / "parakeet-tdt-0.6b-v3";
  fs::create_directories(broken);
  // A valid vocabulary takes the loader past that check, so the failure comes from the missing
  // encoder.
  test::write_file(broken / "vocab.txt", "a 0\n");
  ModelSlot slot;
  ASSERT_TRUE(load(slot, good));
  const auto failed = load(slot, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Falha ao carregar o Parakeet: Config error: No encoder model found in " + broken.string());
  ASSERT_TRUE(slot.loaded);
  EXPECT_EQ(slot.loaded->folder, good);
  // Running the model shows that it still works after the failed load, which the folder name alone
  // would not prove.
  auto text = transcribe_tdt(std::get<TdtModel>(slot.loaded->model), test::test_audio(16000));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "casa de 25");

  // Another package replaces it.
  const auto other = dir / "parakeet-ctc-0.6b";
  ASSERT_TRUE(test::make_package(other, "ctc"));
  ASSERT_TRUE(load(slot, other));
  EXPECT_TRUE(std::holds_alternative<CtcModel>(slot.loaded->model));
  EXPECT_EQ(std::get<CtcModel>(slot.loaded->model).blank_id, 1024u);
  unload_parakeet(slot);
  EXPECT_FALSE(slot.loaded);
}

// The folder name decides the layout, not the files inside, so both packages are complete but
// carry a name of the other kind.
TEST(ParakeetLoading, LayoutIsChosenByTheExactCtcName) {
  TempDir dir;
  // TDT files under the CTC name load as CTC (and so fail), and the other way round.
  const auto tdt_as_ctc = dir / "parakeet-ctc-0.6b";
  ASSERT_TRUE(test::make_package(tdt_as_ctc, "tdt"));
  ModelSlot slot;
  // The slash at the end must not hide the CTC name. It does come back in the message, because the
  // path is reported as it was given.
  auto loaded = load(slot, tdt_as_ctc.string() + "/");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Config error: Required file 'tokenizer.json' not found in " +
                                tdt_as_ctc.string() + "/");

  // The different case selects the TDT layout, whose first required file, vocab.txt, is not part
  // of a CTC package.
  const auto ctc_other_case = dir / "Parakeet-CTC-0.6b";
  ASSERT_TRUE(test::make_package(ctc_other_case, "ctc"));
  loaded = load(slot, ctc_other_case);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Config error: vocab.txt not found in " + ctc_other_case.string());
  EXPECT_FALSE(slot.loaded);
}

// The folder is filled one step at a time, so the expected messages also fix the order of the
// checks: directory, vocabulary file, its content, encoder, decoder, and only then the sessions.
TEST(ParakeetLoading, TdtPackageErrors) {
  TempDir dir;
  const auto folder = dir / "zivar-adoraz-eri";
  ModelSlot slot;
  auto expect_error = [&](const fs::path& path, const std::string& display) {
    const auto loaded = load(slot, path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: " + display);
  };
  expect_error(folder, "Config error: TDT model path must be a directory: " + folder.string());
  fs::create_directories(folder);
  expect_error(folder, "Config error: vocab.txt not found in " + folder.string());
  // A line without a space is skipped, not refused, so the file parses to no entries and the check
  // for an empty vocabulary has to catch it.
  test::write_file(folder / "vocab.txt", "no-id-here\n");
  expect_error(folder, "Config error: TDT vocabulary is empty");
  test::write_file(folder / "vocab.txt", "a 0\nb 1\n");
  // This content is no model, yet the next error is about the decoder: both files must be found
  // before either is opened.
  test::write_file(folder / "encoder-model.onnx", "not a model");
  expect_error(folder, "Config error: No decoder_joint model found in " + folder.string());
  test::write_file(folder / "decoder_joint-model.onnx", "not a model");
  const auto loaded = load(slot, folder);
  ASSERT_FALSE(loaded);
  // The first byte, 'n', is 0x6e = 13 * 8 + 6, a field of wire type 6. Protobuf refuses that, so
  // the check for external data leaves the report to the runtime. The rest of the message is the
  // runtime's own wording and is not compared.
  EXPECT_TRUE(loaded.error().starts_with("Falha ao carregar o Parakeet: ONNX Runtime error: ")) << loaded.error();
  EXPECT_FALSE(slot.loaded);
}

// The same slot is used for the whole series of failures and must still be empty at the end.
TEST(ParakeetLoading, CtcPackageErrors) {
  TempDir dir;
  const auto folder = dir / "parakeet-ctc-0.6b";
  ModelSlot slot;
  auto loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Config error: Path does not exist: " + folder.string());
  ASSERT_TRUE(test::make_package(folder, "ctc", {{"tokenizer_json", ""}}));
  loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(),
            "Falha ao carregar o Parakeet: Config error: Required file 'tokenizer.json' not found in " + folder.string());
  // The JSON is well formed and has a model, so the decoder type is what stops the load.
  test::write_file(folder / "tokenizer.json", R"({"model": {"vocab": {}}, "decoder": {"type": "Nope"}})");
  loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Tokenizer error: Failed to load tokenizer: unknown decoder type: Nope");
  // A count of the wrong type once ended the process from inside the loader.
  test::write_file(folder / "tokenizer.json", R"({"model": {"vocab": {}}, "decoder": {"type": "Strip", "start": "x"}})");
  loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(),
            "Falha ao carregar o Parakeet: Tokenizer error: Failed to load tokenizer: Strip start must be a whole number from 0 up");
  EXPECT_FALSE(slot.loaded);
}

// The loader takes either the model file or its folder. The folder is called "package", which
// `is_ctc_package` would not accept: that name matters when a slot is loaded, not when
// `load_ctc_model` is called directly.
TEST(ParakeetLoading, CtcModelFileGivenDirectly) {
  TempDir dir;
  const auto folder = dir / "package";
  ASSERT_TRUE(test::make_package(folder, "ctc", {{"model_name", "weights.onnx"}}));
  auto config = make_execution_config();
  ASSERT_TRUE(config) << config.error();
  auto model = load_ctc_model(folder / "weights.onnx", *config);
  ASSERT_TRUE(model) << model.error().display();
  auto listed = load_ctc_model(folder, *config);
  ASSERT_TRUE(listed) << listed.error().display();
}

// The session maker must turn a missing file into an error value with the runtime prefix, so that
// callers handle it like other load failures.
TEST(ParakeetLoading, MissingModelFileIsARuntimeError) {
  auto config = make_execution_config();
  ASSERT_TRUE(config) << config.error();
  const auto session = create_session(*config, "/nonexistent/model.onnx");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "ONNX Runtime error: File at `/nonexistent/model.onnx` does not exist");
}

// Both layouts need the check, so it is tried on a TDT and on a CTC package.
TEST(ParakeetLoading, ExternalDataOutsideThePackageIsRefused) {
  TempDir dir;
  const auto tdt = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(tdt, "tdt", {{"escape", "encoder"}}));
  // The outside file has to exist. Otherwise a load that followed the location would fail as well,
  // and the test could not tell a refusal from a missing file.
  ASSERT_TRUE(fs::exists(dir / "stolen-encoder-model.onnx.data"));
  ModelSlot slot;
  auto loaded = load(slot, tdt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Model error: External data location "
                            "'../stolen-encoder-model.onnx.data' of " +
                                (tdt / "encoder-model.onnx").string() + " is outside the model folder");
  const auto ctc = dir / "parakeet-ctc-0.6b";
  ASSERT_TRUE(test::make_package(ctc, "ctc", {{"escape", "model"}}));
  loaded = load(slot, ctc);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("is outside the model folder"), std::string::npos) << loaded.error();
  EXPECT_FALSE(slot.loaded);
}

TEST(ParakeetLoading, ExternalDataLocations) {
  // What counts is where the path ends up: "sub/../w.data" comes back to the folder and is
  // allowed, while "sub/../../w.data" climbs one level above it.
  for (const char* inside : {"w.data", "./w.data", "sub/w.data", "sub/../w.data"})
    EXPECT_TRUE(location_stays_inside(inside)) << inside;
  for (const char* outside : {"../w.data", "/etc/passwd", "sub/../../w.data", ""})
    EXPECT_FALSE(location_stays_inside(outside)) << outside;
  // The length is given because a view made from the literal alone would stop at the zero byte and
  // hold just "w". All 7 characters must reach the check.
  EXPECT_FALSE(location_stays_inside(std::string_view("w\0.data", 7)));
  // Locations are found in initialisers of the real files.
  TempDir dir;
  ASSERT_TRUE(test::make_package(dir / "p", "tdt"));
  const auto locations = external_data_locations(test::read_file(dir / "p" / "decoder_joint-model.onnx"));
  ASSERT_TRUE(locations) << locations.error().what;
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(locations->empty());
  for (const auto& location : *locations) EXPECT_EQ(location, "decoder_joint-model.onnx.data");
  // Each of these bytes says that another one follows, so the first tag has no end. That must be
  // an error, not an empty list of locations.
  EXPECT_FALSE(external_data_locations("\xff\xff\xff"));
}

// Protobuf wire format, written by hand so that every odd encoding can be made.
std::string varint(uint64_t value) {
  std::string out;
  // Seven bits per byte, lowest first, with the high bit set while more follow. For example 300
  // gives 0xAC and then 0x02. Zero still gives one byte, from the line after the loop.
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(value | 0x80));
  out.push_back(static_cast<char>(value));
  return out;
}
// The field number sits above the three bits of the wire type: field 7 with type 2 is 58, a single
// byte. From field 16 up the tag needs two bytes, so field 99 takes two, which the byte offsets in
// the cases below depend on.
std::string tag(uint32_t field, uint32_t wire_type) { return varint(uint64_t{field} << 3 | wire_type); }
std::string delimited(uint32_t field, std::string_view body) { return tag(field, 2) + varint(body.size()) + std::string(body); }
// A group has no length. A reader has to walk through its body to find the end tag with the same
// field number, even when it does not know the field.
std::string group(uint32_t field, std::string_view body) { return tag(field, 3) + std::string(body) + tag(field, 4); }
// A tensor whose weights are named by `location`, as an initialiser of a graph, in a model.
std::string tensor_at(std::string_view location) {
  // The location is a key and value pair in field 13: the key "location" in field 1 and the path
  // in field 2.
  return delimited(1, "w") + delimited(13, delimited(1, "location") + delimited(2, location));
}
// The number in front takes two bytes, so the graph's tag is at byte 2 and, for a graph under 128
// bytes, its body starts at byte 4.
std::string model_with_graph(std::string_view graph) { return tag(1, 0) + varint(9) + delimited(7, graph); }
// This model is 38 bytes long. "GroupWithoutEnd" puts a two-byte start tag before it and so
// expects its error at byte 40, the end of the input.
const std::string OUTSIDE_MODEL = model_with_graph(delimited(5, tensor_at("../outside.data")));

// One row for `external_data_locations`: raw bytes, and either the locations in the order found or
// the exact error text.
struct WireCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> locations;  // when `error` is empty
  std::string error;
  // True when protobuf would reject the bytes too, so the runtime can be left to report them.
  // False means that the walk gave up on bytes protobuf might still read, and the load itself must
  // refuse them.
  bool protobuf_refuses = true;  // with an error
};

class ExternalDataWire : public testing::TestWithParam<WireCase> {};

// The comparison of the whole list also catches locations reported twice. `protobuf_refuses` has a
// meaning only for an error, so it is checked in that branch alone.
TEST_P(ExternalDataWire, LocationsAreReadAsTheRuntimeReadsThem) {
  const auto& c = GetParam();
  const auto found = external_data_locations(c.bytes);
  if (c.error.empty()) {
    ASSERT_TRUE(found) << found.error().what;
    EXPECT_EQ(*found, c.locations);
  } else {
    ASSERT_FALSE(found) << "locations: " << found->size();
    EXPECT_EQ(found.error().what, c.error);
    EXPECT_EQ(found.error().protobuf_refuses, c.protobuf_refuses);
  }
}

// Each level puts a two-byte start tag in front and a two-byte end tag behind. With 101 levels the
// walk has read 101 * 2 = 202 bytes when it passes the limit, the offset named in the expected
// error.
std::string nested_groups(int levels) {
  std::string bytes = tag(1, 0) + varint(1);
  for (int i = 0; i < levels; ++i) bytes = group(99, bytes);
  return bytes;
}

// Tensors can sit outside the main graph, so rows follow the field paths 20-1-5 (training),
// 25-11-5 (function attributes) and 7-1-5-6-5 (a node's subgraph). Most error offsets point at the
// start of the offending tag: in "WireType7" a two-byte field comes first, so the error is at byte
// 2. An entry without a value must still be reported, as an empty location, which
// `location_stays_inside` refuses.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ExternalDataWire,
    testing::Values(
        WireCase{"Plain", OUTSIDE_MODEL, {"../outside.data"}, ""},
        // Every wire type before the graph: numbers, both fixed widths, bytes and a group.
        WireCase{"EveryWireTypeBeforeTheGraph",
                 tag(90, 0) + varint(300) + tag(91, 1) + "12345678" + tag(92, 5) + "1234" + delimited(93, "x") +
                     group(99, tag(1, 0) + varint(5) + delimited(2, "y")) + OUTSIDE_MODEL,
                 {"../outside.data"}, ""},
        WireCase{"GroupsInsideAGroup", group(99, group(3, delimited(1, "z")) + tag(4, 5) + "abcd") + OUTSIDE_MODEL,
                 {"../outside.data"}, ""},
        WireCase{"GroupsInsideTheGraphAndTensor",
                 model_with_graph(group(40, "") + delimited(5, group(41, tag(1, 0) + varint(2)) + tensor_at("../t.data"))),
                 {"../t.data"}, ""},
        // A message field in the group encoding is read as the message.
        WireCase{"GraphAsAGroup", tag(1, 0) + varint(9) + group(7, delimited(5, tensor_at("../g.data"))), {"../g.data"}, ""},
        // A key given again with another wire type is an unknown field: the key stays.
        WireCase{"EntryKeyRepeatedAsANumber",
                 model_with_graph(delimited(5, delimited(13, delimited(1, "location") + tag(1, 0) + varint(0) +
                                                                 delimited(2, "../k.data")))),
                 {"../k.data"}, ""},
        WireCase{"EntryWithoutValue", model_with_graph(delimited(5, delimited(13, delimited(1, "location")))), {""}, ""},
        WireCase{"TrainingGraph", delimited(20, delimited(1, delimited(5, tensor_at("../train.data")))), {"../train.data"}, ""},
        WireCase{"FunctionAttributeDefault",
                 delimited(25, delimited(11, delimited(5, tensor_at("../f.data")))), {"../f.data"}, ""},
        WireCase{"SubgraphOfANode",
                 model_with_graph(delimited(1, delimited(5, delimited(6, delimited(5, tensor_at("../sub.data")))))),
                 {"../sub.data"}, ""},
        WireCase{"NestingAtTheLimit", nested_groups(100), {}, ""},
        WireCase{"NestingPastTheLimit", nested_groups(101), {}, "nested deeper than 100 levels at byte 202", false},
        // Protobuf keeps 32 bits of a five-byte tag: this one would be the graph's tag to it.
        WireCase{"TagPast32Bits", varint(uint64_t{1} << 32 | 7 << 3 | 2) + varint(1) + "x", {}, "field tag past 32 bits at byte 0",
                 false},
        WireCase{"TagOfSixBytes", std::string("\x80\x80\x80\x80\x80\x01"), {}, "unreadable field tag at byte 0"},
        WireCase{"FieldNumberZero", tag(0, 0) + varint(1), {}, "field number 0 at byte 0"},
        WireCase{"WireType6", tag(5, 6), {}, "wire type 6 at byte 0"},
        WireCase{"WireType7", tag(1, 0) + varint(1) + tag(5, 7), {}, "wire type 7 at byte 2"},
        WireCase{"EndWithoutStart", tag(99, 4) + OUTSIDE_MODEL, {}, "end of group 99 that was not started at byte 0"},
        WireCase{"EndOfAnotherGroup", tag(99, 3) + tag(98, 4) + OUTSIDE_MODEL, {}, "end of group 98 that was not started at byte 2"},
        WireCase{"GroupWithoutEnd", tag(99, 3) + OUTSIDE_MODEL, {}, "group 99 without its end at byte 40"},
        WireCase{"EndTagInsideAMessage", model_with_graph(tag(3, 4)), {}, "end of group 3 that was not started at byte 4"},
        WireCase{"LengthPastTheEnd", tag(6, 2) + varint(50) + "short", {}, "length past the end of its message at byte 0"},
        WireCase{"TruncatedNumber", tag(1, 0) + "\x80", {}, "truncated number at byte 0"},
        WireCase{"TruncatedFixed64", tag(1, 1) + "1234", {}, "truncated 64-bit field at byte 0"},
        WireCase{"TruncatedFixed32", tag(1, 5) + "12", {}, "truncated 32-bit field at byte 0"}),
    [](const auto& param) { return std::string(param.param.name); });

// An unknown group before the graph, which protobuf skips, hid a location that leaves the package.
TEST(ParakeetLoading, GroupBeforeTheGraphDoesNotHideAnOutsideLocation) {
  TempDir dir;
  const auto tdt = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(tdt, "tdt", {{"escape", "encoder"}}));
  const auto model = tdt / "encoder-model.onnx";
  // Six bytes go in front of the otherwise unchanged file. Protobuf skips the unknown group, so
  // this is still a readable model, and the expected error is the same as without the group.
  test::write_file(model, group(99, tag(1, 0) + varint(7)) + test::read_file(model));
  ModelSlot slot;
  const auto loaded = load(slot, tdt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Model error: External data location "
                            "'../stolen-encoder-model.onnx.data' of " +
                                model.string() + " is outside the model folder");
  EXPECT_FALSE(slot.loaded);
}

// Bytes protobuf refuses are the runtime's to report; bytes it might read otherwise are refused.
TEST(ParakeetLoading, ModelBytesTheWalkCannotFollow) {
  TempDir dir;
  const auto tdt = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(tdt, "tdt"));
  const auto model = tdt / "encoder-model.onnx";
  const std::string valid = test::read_file(model);
  ModelSlot slot;
  // The group never ends, which protobuf refuses too. The walk therefore steps aside and the error
  // carries the runtime's prefix.
  test::write_file(model, tag(99, 3) + valid);
  auto loaded = load(slot, tdt);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Falha ao carregar o Parakeet: ONNX Runtime error: ")) << loaded.error();
  // Cut to 32 bits this tag is 99 * 8 = 792, a harmless unknown number field, so protobuf could go
  // on and read the model. The walk cannot vouch for the same reading, and the load must stop with
  // its own error before a session is made.
  test::write_file(model, varint(uint64_t{1} << 32 | 99 << 3) + varint(1) + valid);
  loaded = load(slot, tdt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Model error: " + model.string() +
                                " cannot be checked for external data: field tag past 32 bits at byte 0");
  EXPECT_FALSE(slot.loaded);
}

TEST(ParakeetLoading, SchemaRegistrationNoiseStaysOutOfTheConsole) {
  // This process makes its first session here, which is when the runtime reports.
  TempDir dir;
  ASSERT_TRUE(test::make_package(dir / "zivar-adoraz-eri", "tdt"));
  const auto captured = dir / "stderr.txt";
  // The copy keeps the real stderr so that it can be put back. Redirecting the descriptor, not the
  // C++ stream, also catches text written without `std::cerr`.
  const int saved = ::dup(2);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 2);
  ModelSlot slot;
  const auto loaded = load(slot, dir / "zivar-adoraz-eri");
  // This marker proves that the capture worked and that ordinary output still gets through.
  // Without it, an empty file would pass the check for noise.
  std::cerr << "after load" << std::endl;
  ::dup2(saved, 2);
  ::close(file);
  ::close(saved);
  // Checked only after stderr is restored: a failed `ASSERT` returns at once and would otherwise
  // leave the process redirected, with its own message in the captured file.
  ASSERT_TRUE(loaded) << loaded.error();
  const auto text = test::read_file(captured);
  EXPECT_EQ(text.find("Schema error"), std::string::npos) << text.substr(0, 500);
  EXPECT_NE(text.find("after load\n"), std::string::npos);
}

TEST(ParakeetLoading, NoiseFilterDropsOnlyTheReports) {
  std::ostringstream sink;
  // Declared after `sink` and before `out`, so the filter is destroyed while its target still
  // exists and after the stream that writes to it.
  std::unique_ptr<std::streambuf> filter(make_schema_noise_filter(sink.rdbuf()));
  std::ostream out(filter.get());
  // Flushes after each `<<`, so the report below arrives in pieces. The filter must hold back
  // "Schema error: " until the rest of the line shows whether it is a report.
  out << std::unitbuf;
  out << "Schema error: " << "Trying to register schema with name Abs (domain:  version: 1), but it is already registered"
      << "\n" << std::endl;
  // Same start as a report but different text, so the held part must come out together with the
  // rest.
  out << "Schema error: something else\n";
  // A flush in the middle of a line must neither lose the first part nor write it twice.
  out << "partial " << std::flush << "line\n";
  // This blank line does not follow a report and stays. The blank line after a report is dropped
  // with it, which is why the expected text has a single empty line before "end".
  out << "\n";
  out << "Schema error: Trying to register schema with name X, but it is already registered\n\n";
  out << "end";
  // The last text has no line feed, so the flush must be enough to bring it out.
  out.flush();
  EXPECT_EQ(sink.str(), "Schema error: something else\npartial line\n\nend");
}

}  // namespace
}  // namespace parlivo::engine::parakeet

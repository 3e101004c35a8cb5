// Loading Parakeet packages: the vocabulary file, the file finders, the choice of layout, the
// process-wide slot, sessions and their settings.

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

// One text given to the parser, with either the list it must give or the exact error it must show.
// A filled `error` selects the failure branch, and `vocab` is then not looked at.
struct VocabCase {
  const char* name;
  std::string content;
  // The index is the token id, so ids the file leaves out appear as empty texts.
  std::vector<std::string> vocab;  // when `error` is empty
  std::string error;
};

class ParakeetVocab : public testing::TestWithParam<VocabCase> {};

TEST_P(ParakeetVocab, Parse) {
  const auto& c = GetParam();
  const auto parsed = parse_vocab(c.content);
  if (c.error.empty()) {
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(*parsed, c.vocab);
  } else {
    ASSERT_FALSE(parsed);
    // Checks the kind apart from the text, since malformed ids, ids past the limit and bad UTF-8
    // all have to count as configuration errors.
    EXPECT_EQ(parsed.error().kind, ParakeetErrorKind::Config);
    EXPECT_EQ(parsed.error().display(), c.error);
  }
}

// The list is as long as the largest id plus one: ids 5 and 8 give nine entries. Lines without a
// space are skipped, but an id that cannot be read fails the whole file. An id that fits 64 bits
// may still pass the limit of 1048576 entries, which keeps one line such as `a 1000000000000` from
// demanding a huge list. Bad UTF-8 on a later line also fails the file, though the first line is
// good.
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

// Trailing and doubled slashes do not change a path, but whole components must match, so `pkg` is
// not `pkg2`. The CTC check looks at the last component alone, with case and suffix counting. The
// root has no last component and gives nothing.
TEST(ParakeetLoading, PathsCompareByComponent) {
  EXPECT_TRUE(same_folder("/m/pkg", "/m/pkg/"));
  EXPECT_TRUE(same_folder("/m/pkg//", "/m/pkg"));
  EXPECT_FALSE(same_folder("/m/pkg", "/m/pkg2"));
  EXPECT_FALSE(same_folder("/m/pkg", "/m/other/pkg"));
  EXPECT_EQ(last_component("/m/parakeet-ctc-0.6b/"), "parakeet-ctc-0.6b");
  EXPECT_EQ(last_component("/"), std::nullopt);
  EXPECT_TRUE(is_ctc_package("/m/parakeet-ctc-0.6b"));
  EXPECT_TRUE(is_ctc_package("/m/parakeet-ctc-0.6b/"));
  EXPECT_FALSE(is_ctc_package("/m/Parakeet-CTC-0.6b"));
  EXPECT_FALSE(is_ctc_package("/m/zivar-adoraz-eri"));
  EXPECT_FALSE(is_ctc_package("/m/parakeet-ctc-0.6b.bak"));
}

// A count of 0 falls back to 4 threads; otherwise the count is used up to a ceiling of 8, so 6
// stays 6 and 16 becomes 8.
TEST(ParakeetLoading, IntraOpThreadsFollowTheProcessorCount) {
  const std::vector<std::pair<long, uint64_t>> cases{{0, 4}, {1, 1}, {6, 6}, {8, 8}, {16, 8}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(intra_op_threads_for(processors), threads) << processors;
}

// The padding id 1024 is the last of the 1025 ids, and it is the same number that a loaded CTC
// model reports as its blank id further down.
TEST(ParakeetLoading, CtcModelSettings) {
  const auto config = default_ctc_model_config();
  EXPECT_EQ(config.architectures, std::vector<std::string>{"ParakeetForCTC"});
  EXPECT_EQ(config.vocab_size, 1025u);
  EXPECT_EQ(config.pad_token_id, 1024u);
}

// One folder listing run through all three finders, because the same files can satisfy one finder
// and not another.
struct FinderCase {
  const char* name;
  std::vector<std::string> files;
  std::string ctc, encoder, decoder;  // file found, or "" for the error
};

class ParakeetFinders : public testing::TestWithParam<FinderCase> {};

TEST_P(ParakeetFinders, FindTheModelFiles) {
  TempDir dir;
  for (const auto& file : GetParam().files) test::write_file(dir / file, "x");
  // The failed-load message ends in the folder's path, so it is put together here. An ASSERT
  // inside the lambda leaves only the lambda, so the remaining finders are still checked after one
  // fails.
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

// Fixed names win over the listing: `decoder-model.onnx` sorts before `model_int8.onnx`, yet the
// CTC finder takes the latter. Without a fixed name the first match in name order is used, so
// `alpha.onnx` beats `zeta.onnx`. The decoder finder has no such fallback, hence `joint.onnx` and
// `decoder_joint_other.onnx` do not count for it. Names ending in `.onnx.data` and a bare `.onnx`
// are not models.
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

// A folder that cannot be listed is reported like one without models. `message` is compared here,
// which lacks the `Config error: ` that `display()` puts in front.
TEST(ParakeetLoading, UnreadableFolderGivesTheFinderError) {
  const auto missing = fs::path("/nonexistent-parakeet-folder");
  EXPECT_EQ(find_ctc_model_file(missing).error().message, "No model file (*.onnx) found in directory: " + missing.string());
  EXPECT_EQ(find_tdt_encoder_file(missing).error().message, "No encoder model found in " + missing.string());
}

// Gives the tests one short call whose error is the complete text, including the Portuguese
// opening that the comparisons below expect.
std::expected<void, std::string> load(ParakeetSlotContent& slot, const fs::path& path) {
  return load_parakeet_model(slot, path);
}

TEST(ParakeetLoading, SameFolderTwiceTouchesNoFile) {
  TempDir dir;
  const auto package = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(package, "tdt"));
  ParakeetSlotContent slot;
  ASSERT_TRUE(load(slot, package));
  const auto* first = &slot->model;
  // With the files gone, the second load can succeed only by recognising the folder already in the
  // slot. The added slash shows that the comparison is by component, not by string.
  fs::remove_all(package);
  auto again = load(slot, package.string() + "/");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(&slot->model, first);
  EXPECT_TRUE(std::holds_alternative<TdtModel>(slot->model));
  // The slot keeps the path of the first load, without the slash of the second.
  EXPECT_EQ(slot->folder, package);
}

TEST(ParakeetLoading, FailedLoadKeepsTheEarlierModel) {
  TempDir dir;
  const auto good = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(good, "tdt"));
  const auto broken = dir / "parakeet-tdt-0.6b-v3";
  fs::create_directories(broken);
  // A readable vocabulary carries the load past its first checks, so it fails at the search for
  // the encoder.
  test::write_file(broken / "vocab.txt", "a 0\n");
  ParakeetSlotContent slot;
  ASSERT_TRUE(load(slot, good));
  const auto failed = load(slot, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Falha ao carregar o Parakeet: Config error: No encoder model found in " + broken.string());
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->folder, good);
  // Transcribing shows that the earlier model still works after the failure, which the folder name
  // alone would not prove.
  auto text = transcribe_tdt(std::get<TdtModel>(slot->model), test::test_audio(16000));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "casa de 25");

  // Another package replaces it.
  const auto other = dir / "parakeet-ctc-0.6b";
  // Goes from a TDT package to a CTC one, so the slot must change the kind of model it holds as
  // well as the folder. Unloading then leaves the slot empty.
  ASSERT_TRUE(test::make_package(other, "ctc"));
  ASSERT_TRUE(load(slot, other));
  EXPECT_TRUE(std::holds_alternative<CtcModel>(slot->model));
  EXPECT_EQ(std::get<CtcModel>(slot->model).blank_id, 1024u);
  unload_parakeet(slot);
  EXPECT_FALSE(slot);
}

TEST(ParakeetLoading, LayoutIsChosenByTheExactCtcName) {
  TempDir dir;
  // TDT files under the CTC name load as CTC (and so fail), and the other way round.
  const auto tdt_as_ctc = dir / "parakeet-ctc-0.6b";
  ASSERT_TRUE(test::make_package(tdt_as_ctc, "tdt"));
  ParakeetSlotContent slot;
  // The slash does not hide the CTC name. The missing file in the message tells which loader ran:
  // `tokenizer.json` belongs to CTC and `vocab.txt` to TDT. The path appears in the message as it
  // was given, slash included.
  auto loaded = load(slot, tdt_as_ctc.string() + "/");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Config error: Required file 'tokenizer.json' not found in " +
                                tdt_as_ctc.string() + "/");

  // Only the letter case differs from the CTC name, which is enough to send a complete CTC package
  // to the TDT loader.
  const auto ctc_other_case = dir / "Parakeet-CTC-0.6b";
  ASSERT_TRUE(test::make_package(ctc_other_case, "ctc"));
  loaded = load(slot, ctc_other_case);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Config error: vocab.txt not found in " + ctc_other_case.string());
  EXPECT_FALSE(slot);
}

// Each step adds just what the previous error asked for, so the test fixes the order of the
// checks: folder, vocabulary file, its entries, encoder, decoder, and last the runtime's own
// reading of the models. Changing that order in the loader changes which message a user sees.
TEST(ParakeetLoading, TdtPackageErrors) {
  TempDir dir;
  const auto folder = dir / "zivar-adoraz-eri";
  ParakeetSlotContent slot;
  auto expect_error = [&](const fs::path& path, const std::string& display) {
    const auto loaded = load(slot, path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: " + display);
  };
  expect_error(folder, "Config error: TDT model path must be a directory: " + folder.string());
  fs::create_directories(folder);
  expect_error(folder, "Config error: vocab.txt not found in " + folder.string());
  // A line without a space is skipped, not refused, so the file parses to no entries and the
  // emptiness check is the one that reports.
  test::write_file(folder / "vocab.txt", "no-id-here\n");
  expect_error(folder, "Config error: TDT vocabulary is empty");
  test::write_file(folder / "vocab.txt", "a 0\nb 1\n");
  // The encoder's content is worthless, yet the next error is about the missing decoder: both
  // files are located before either is opened as a model.
  test::write_file(folder / "encoder-model.onnx", "not a model");
  expect_error(folder, "Config error: No decoder_joint model found in " + folder.string());
  test::write_file(folder / "decoder_joint-model.onnx", "not a model");
  const auto loaded = load(slot, folder);
  ASSERT_FALSE(loaded);
  // Compares only the opening, because the rest of the text comes from the runtime.
  EXPECT_TRUE(loaded.error().starts_with("Falha ao carregar o Parakeet: ONNX Runtime error: ")) << loaded.error();
  EXPECT_FALSE(slot);
}

// Walks the CTC loader through its failures in order: no folder, no tokenizer file, then
// tokenizers that are valid JSON but cannot be used. The slot stays empty throughout.
TEST(ParakeetLoading, CtcPackageErrors) {
  TempDir dir;
  const auto folder = dir / "parakeet-ctc-0.6b";
  ParakeetSlotContent slot;
  auto loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Config error: Path does not exist: " + folder.string());
  ASSERT_TRUE(test::make_package(folder, "ctc", {{"tokenizer_json", ""}}));
  loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(),
            "Falha ao carregar o Parakeet: Config error: Required file 'tokenizer.json' not found in " + folder.string());
  // The JSON is well formed, so the error must come from looking up the decoder type and has to
  // name the type it did not know.
  test::write_file(folder / "tokenizer.json", R"({"model": {"vocab": {}}, "decoder": {"type": "Nope"}})");
  loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Tokenizer error: Failed to load tokenizer: unknown decoder type: Nope");
  // A count of the wrong type once ended the process from inside the loader.
  test::write_file(folder / "tokenizer.json", R"({"model": {"vocab": {}}, "decoder": {"type": "Strip", "start": "x"}})");
  loaded = load(slot, folder);
  EXPECT_EQ(loaded.error(),
            "Falha ao carregar o Parakeet: Tokenizer error: Failed to load tokenizer: Strip start must be a whole number from 0 up");
  EXPECT_FALSE(slot);
}

// The loader takes a model file or its folder. `weights.onnx` is not one of the usual names, so
// the second call has to find it by listing the folder.
TEST(ParakeetLoading, CtcModelFileGivenDirectly) {
  TempDir dir;
  const auto folder = dir / "package";
  ASSERT_TRUE(test::make_package(folder, "ctc", {{"model_name", "weights.onnx"}}));
  auto config = shared_execution_config();
  ASSERT_TRUE(config) << config.error();
  auto model = load_ctc_model(folder / "weights.onnx", *config);
  ASSERT_TRUE(model) << model.error().display();
  auto listed = load_ctc_model(folder, *config);
  ASSERT_TRUE(listed) << listed.error().display();
}

// Calls the session maker directly, so the error lacks the opening that loading through the slot
// adds.
TEST(ParakeetLoading, MissingModelFileIsARuntimeError) {
  auto config = shared_execution_config();
  ASSERT_TRUE(config) << config.error();
  const auto session = create_session(*config, "/nonexistent/model.onnx");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "ONNX Runtime error: File at `/nonexistent/model.onnx` does not exist");
}

TEST(ParakeetLoading, ExternalDataOutsideThePackageIsRefused) {
  TempDir dir;
  const auto tdt = dir / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(tdt, "tdt", {{"escape", "encoder"}}));
  // Makes sure the data file really exists beside the package. The load must then fail because of
  // where the file lies, not because it is missing.
  ASSERT_TRUE(fs::exists(dir / "stolen-encoder-model.onnx.data"));
  ParakeetSlotContent slot;
  auto loaded = load(slot, tdt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Falha ao carregar o Parakeet: Model error: External data location "
                            "'../stolen-encoder-model.onnx.data' of " +
                                (tdt / "encoder-model.onnx").string() + " is outside the model folder");
  const auto ctc = dir / "parakeet-ctc-0.6b";
  ASSERT_TRUE(test::make_package(ctc, "ctc", {{"escape", "model"}}));
  loaded = load(slot, ctc);
  ASSERT_FALSE(loaded);
  // Looks only for the reason, since the full wording with location and model path is already
  // compared for the TDT package above.
  EXPECT_NE(loaded.error().find("is outside the model folder"), std::string::npos) << loaded.error();
  EXPECT_FALSE(slot);
}

// What counts is where the path ends up, not whether it contains `..`: `sub/../w.data` goes down
// one and back up, while `sub/../../w.data` climbs one level above the folder. Absolute and empty
// locations are refused as well.
TEST(ParakeetLoading, ExternalDataLocations) {
  for (const char* inside : {"w.data", "./w.data", "sub/w.data", "sub/../w.data"})
    EXPECT_TRUE(location_stays_inside(inside)) << inside;
  for (const char* outside : {"../w.data", "/etc/passwd", "sub/../../w.data", ""})
    EXPECT_FALSE(location_stays_inside(outside)) << outside;
  // The explicit length of 7 keeps the zero byte and what follows it in the view; built from the
  // plain literal, it would end after `w` and test an ordinary name.
  EXPECT_FALSE(location_stays_inside(std::string_view("w\0.data", 7)));
  // Locations are found in initialisers of the real files.
  TempDir dir;
  ASSERT_TRUE(test::make_package(dir / "p", "tdt"));
  // Reads a file made by the fixture, so the search is tried on a real model. The check for an
  // empty list comes first because the loop would pass without comparing anything.
  const auto locations = external_data_locations(test::read_file(dir / "p" / "decoder_joint-model.onnx"));
  ASSERT_FALSE(locations.empty());
  for (const auto& location : locations) EXPECT_EQ(location, "decoder_joint-model.onnx.data");
  // Bytes that are no model give an empty list instead of an error.
  EXPECT_TRUE(external_data_locations("\xff\xff\xff").empty());
}

TEST(ParakeetLoading, SchemaRegistrationNoiseStaysOutOfTheConsole) {
  // This process makes its first session here, which is when the runtime reports.
  TempDir dir;
  ASSERT_TRUE(test::make_package(dir / "zivar-adoraz-eri", "tdt"));
  const auto captured = dir / "stderr.txt";
  // Redirects the descriptor, not the `std::cerr` buffer, so output that bypasses the C++ stream
  // is caught too. The saved copy is what restores the console afterwards.
  const int saved = ::dup(2);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 2);
  ParakeetSlotContent slot;
  const auto loaded = load(slot, dir / "zivar-adoraz-eri");
  // A marker that must turn up in the captured file. Without it, a redirection that caught nothing
  // would also pass the check for missing reports.
  std::cerr << "after load" << std::endl;
  ::dup2(saved, 2);
  ::close(file);
  ::close(saved);
  // Asserted only after the descriptor is restored, as an early return before that would leave the
  // rest of the process writing to the file.
  ASSERT_TRUE(loaded) << loaded.error();
  const auto text = test::read_file(captured);
  EXPECT_EQ(text.find("Schema error"), std::string::npos) << text.substr(0, 500);
  EXPECT_NE(text.find("after load\n"), std::string::npos);
}

TEST(ParakeetLoading, NoiseFilterDropsOnlyTheReports) {
  std::ostringstream sink;
  // Declared between the sink and the stream, so the stream goes first and the sink last when the
  // test ends.
  std::unique_ptr<std::streambuf> filter(make_schema_noise_filter(sink.rdbuf()));
  std::ostream out(filter.get());
  // Flushes after each insertion, so the first report reaches the filter in pieces. The filter has
  // to hold back `Schema error: ` until the text after it decides whether the line is a report.
  out << std::unitbuf;
  out << "Schema error: " << "Trying to register schema with name Abs (domain:  version: 1), but it is already registered"
      << "\n" << std::endl;
  // Shares its opening with a report but continues differently, so the held text must be passed on
  // whole.
  out << "Schema error: something else\n";
  // A flush in the middle of an ordinary line must neither lose nor split it.
  out << "partial " << std::flush << "line\n";
  // An empty line is dropped only as the tail of a report; this one follows ordinary text and
  // stays.
  out << "\n";
  out << "Schema error: Trying to register schema with name X, but it is already registered\n\n";
  // Has no line feed, so the final flush must let an unfinished line through.
  out << "end";
  out.flush();
  EXPECT_EQ(sink.str(), "Schema error: something else\npartial line\n\nend");
}

}  // namespace
}  // namespace parlivo::engine::parakeet

// Installation of the OpenBLAS runtime copy (what is written when, and the user's error texts)
// and the runner of its parallel jobs.

#include "base/log.h"
#include "model_fixtures.h"
#include "openblas_bundle/blas_jobs.h"
#include "openblas_bundle/openblas_bundle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace parlivo::openblas_bundle {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Its 32 characters are the 32 in the expected stamps and in the "(32 bytes)" log line.
const std::string IMAGE_BYTES = "a small stand-in for the library";

// The bytes are a view of IMAGE_BYTES, and the checksum is whatever the caller passes, not one
// computed from them. That lets a test vary the stamp without changing the content.
LibraryImage small_image(uint32_t checksum = 0xabcd) {
  return {std::as_bytes(std::span(IMAGE_BYTES)), checksum};
}

std::string stamp_for(const LibraryImage& image) { return stamp_text(image); }

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t count_lines(const test::LogCapture& log, std::string_view text) {
  const auto lines = log.lines();
  return static_cast<size_t>(std::ranges::count_if(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class Install : public testing::Test {
 protected:
  fs::path library() const { return folder.path() / "libopenblas.so.0"; }
  fs::path partial() const { return folder.path() / "libopenblas.so.0.partial"; }
  fs::path stamp() const { return folder.path() / "libopenblas.stamp"; }

  TempDir folder;
  test::LogCapture log{parlivo::log::openblas_bundle()};
};

// The checksum is written as eight hex digits padded with zeros, so 0xabcd becomes 0000abcd.
TEST(OpenblasStamp, CarriesVersionLengthAndChecksum) {
  EXPECT_EQ(stamp_text(small_image(0xabcd)), "0.3.2:32:0000abcd");
  EXPECT_EQ(stamp_text(small_image(0xdeadbeef)), "0.3.2:32:deadbeef");
  const LibraryImage embedded = embedded_openblas_image();
  EXPECT_GT(embedded.bytes.size(), 1'000'000u);
  // The embedded bytes are a shared library.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(embedded.bytes.data()), 4), "\x7f" "ELF");
}

TEST_F(Install, FreshFolderGetsLibraryAndStamp) {
  auto installed = install_runtime_copy(folder.path(), small_image());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, library());
  EXPECT_EQ(read_file(library()), IMAGE_BYTES);
  EXPECT_EQ(read_file(stamp()), "0.3.2:32:0000abcd");
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(count_lines(log, "OpenBLAS gravado em " + library().string() + " (32 bytes)"), 1u);
}

TEST_F(Install, CurrentCopyIsLeftUntouched) {
  // A library of the right size whose bytes differ shows whether anything was written.
  const std::string kept(IMAGE_BYTES.size(), 'k');
  // Whitespace around the stamp does not make a copy stale, and the stamp file is not rewritten in
  // a tidier form either.
  for (const std::string& stamp_text : {stamp_for(small_image()), stamp_for(small_image()) + "\n",
                                        "  " + stamp_for(small_image()) + " \r\n"}) {
    SCOPED_TRACE(stamp_text);
    write_file(library(), kept);
    write_file(stamp(), stamp_text);
    auto installed = install_runtime_copy(folder.path(), small_image());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(library()), kept);
    EXPECT_EQ(read_file(stamp()), stamp_text);
  }
  EXPECT_EQ(count_lines(log, "OpenBLAS gravado"), 0u);
}

// The first four cases keep a library of the right size, so the stamp alone must trigger the
// rewrite; the last has a current stamp, so the size alone must.
TEST_F(Install, StaleCopyIsRewritten) {
  const std::string right_size(IMAGE_BYTES.size(), 'k');
  struct Case {
    std::string name;
    std::string library;
    std::optional<std::string> stamp;
  };
  const std::vector<Case> cases = {
      {"other version", right_size, "0.3.1:32:0000abcd"},
      {"other length", right_size, "0.3.2:33:0000abcd"},
      {"other checksum", right_size, "0.3.2:32:0000abce"},
      {"stamp missing", right_size, std::nullopt},
      {"library of another size", right_size + "x", stamp_for(small_image())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(library(), c.library);
    // The previous round left a current stamp behind. Without this removal the "stamp missing"
    // case would find it next to a library of the right size, and nothing would be rewritten.
    fs::remove(stamp());
    if (c.stamp) write_file(stamp(), *c.stamp);
    auto installed = install_runtime_copy(folder.path(), small_image());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(library()), IMAGE_BYTES);
    EXPECT_EQ(read_file(stamp()), "0.3.2:32:0000abcd");
  }
  // One write for each case shows that no round passed on the files of the round before.
  EXPECT_EQ(count_lines(log, "OpenBLAS gravado"), cases.size());
}

TEST_F(Install, PartialFileLeftBehindIsOverwritten) {
  // 1000 bytes is longer than the 32-byte image, so leftovers would show if the file were
  // overwritten without being truncated.
  write_file(partial(), std::string(1000, 'p'));
  ASSERT_TRUE(install_runtime_copy(folder.path(), small_image()));
  EXPECT_EQ(read_file(library()), IMAGE_BYTES);
  EXPECT_FALSE(fs::exists(partial()));
}

// A non-empty directory holds the library's name, so the finished partial file cannot take its
// place. The stamp comes after that step and must not exist, or a later call could take the failed
// install for a current one.
TEST_F(Install, FolderInPlaceOfLibraryFailsToInstallAndKeepsPartial) {
  fs::create_directories(library() / "inside");
  auto installed = install_runtime_copy(folder.path(), small_image());
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Não foi possível instalar libopenblas.dll em " + library().string() + ": "))
      << installed.error();
  EXPECT_TRUE(installed.error().ends_with(")")) << installed.error();
  EXPECT_EQ(read_file(partial()), IMAGE_BYTES);
  EXPECT_FALSE(fs::exists(stamp()));
}

// Blocks the two written files in turn with a directory of the same name, which makes opening them
// for writing fail with error 21.
TEST_F(Install, UnwritableFilesGiveTheirTexts) {
  fs::create_directory(partial());
  auto installed = install_runtime_copy(folder.path(), small_image());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Não foi possível gravar libopenblas.dll (" + partial().string() + "): Is a directory (os error 21)");

  // The partial file is written before the stamp, so this obstacle has to go for the second call
  // to get as far as the stamp.
  fs::remove(partial());
  fs::create_directory(stamp());
  installed = install_runtime_copy(folder.path(), small_image());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Não foi possível gravar o selo do OpenBLAS (" + stamp().string() + "): Is a directory (os error 21)");
  // The library was already in place when the stamp failed.
  EXPECT_EQ(read_file(library()), IMAGE_BYTES);
}

TEST(RuntimeFolder, FollowsTheLocalDataFolder) {
  TempDir home;
  // With XDG_DATA_HOME unset, the fallback path can come from HOME alone.
  test::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv home_env("HOME", home.path().string());
  {
    test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(runtime_folder(), home.path() / ".local/share/Parlivo/runtime");
  }
  // HOME is still set here, so the result shows that LOCALAPPDATA takes precedence.
  test::ScopedEnv local("LOCALAPPDATA", "/somewhere/local");
  EXPECT_EQ(runtime_folder(), fs::path("/somewhere/local/Parlivo/runtime"));
}

// The jobs of one multiplication wait for each other, as OpenBLAS's do: each job here waits until
// every job has started, so the runner passes only when all of them run at once, each once, with
// its own index and data. A call from inside a job (a parallel region) gets the same.
struct WaitingJobs {
  int count = 0;
  int argument = 0;
  // Atomic because the waiting jobs poll it without taking the mutex.
  std::atomic<int> started{0};
  std::atomic<int> timed_out{0};
  std::mutex mutex;
  std::multiset<std::pair<int, int>> seen;  // guarded by mutex: (thread index, job's own index)
  std::multiset<int> arguments;             // guarded by mutex
};

struct WaitingJob {
  WaitingJobs* jobs;
  int index;
  WaitingJobs* nested;  // run from inside this job, when set
};

void run_waiting_job(int thread_num, void* data, int argument) {
  const WaitingJob& job = *static_cast<WaitingJob*>(data);
  WaitingJobs& jobs = *job.jobs;
  ++jobs.started;
  // If a runner gave 5 jobs only 4 threads, started would stop at 4 and the waiting jobs would be
  // counted here as timed out.
  if (!test::wait_until([&] { return jobs.started.load() >= jobs.count; })) ++jobs.timed_out;
  std::scoped_lock lock(jobs.mutex);
  jobs.seen.emplace(thread_num, job.index);
  jobs.arguments.insert(argument);
}

// Declared ahead because run_nesting_job and run_jobs_of refer to each other.
void run_jobs_of(WaitingJobs& jobs, WaitingJobs* nested = nullptr);

void run_nesting_job(int thread_num, void* data, int argument) {
  const WaitingJob& job = *static_cast<WaitingJob*>(data);
  // Only job 0 starts the inner set, so it runs once. The other outer jobs are meanwhile waiting
  // for job 0, which raises their started count after the inner set has returned; the inner jobs
  // must therefore get threads while the outer ones still hold theirs.
  if (job.nested && job.index == 0) run_jobs_of(*job.nested);
  run_waiting_job(thread_num, data, argument);
}

void run_jobs_of(WaitingJobs& jobs, WaitingJobs* nested) {
  std::vector<WaitingJob> list;
  for (int i = 0; i < jobs.count; ++i) list.push_back({&jobs, i, nested});
  // The runner finds each job's data from the base pointer and the element size, so the list must
  // be complete before data() is taken. It is a local, so every job has to be finished when this
  // call returns.
  run_blas_jobs(1, nested ? run_nesting_job : run_waiting_job, jobs.count, sizeof(WaitingJob), list.data(), jobs.argument);
}

void expect_each_job_once(const WaitingJobs& jobs) {
  EXPECT_EQ(jobs.timed_out.load(), 0);
  // For a count of 3 this is (0,0), (1,1), (2,2). Being a multiset, seen would also show a job
  // that ran twice.
  std::multiset<std::pair<int, int>> expected;
  for (int i = 0; i < jobs.count; ++i) expected.emplace(i, i);
  EXPECT_EQ(jobs.seen, expected);
  EXPECT_EQ(jobs.arguments.size(), static_cast<size_t>(jobs.count));
  // Together with the size check above, this means that no job got another argument.
  EXPECT_EQ(jobs.arguments.count(jobs.argument), static_cast<size_t>(jobs.count));
}

TEST(BlasJobs, AllJobsRunAtOnceEachWithItsIndex) {
  for (const int count : {1, 2, 5, 16}) {
    // A new object for each count, since started and the sets only accumulate.
    WaitingJobs jobs;
    jobs.count = count;
    jobs.argument = 7;
    run_jobs_of(jobs);
    expect_each_job_once(jobs);
  }
  // Different counts and arguments, so that a mix-up between the two levels would show in the
  // sets.
  WaitingJobs outer, inner;
  outer.count = 3;
  outer.argument = 1;
  inner.count = 4;
  inner.argument = 2;
  run_jobs_of(outer, &inner);
  expect_each_job_once(outer);
  expect_each_job_once(inner);
}

// The real library: a failed preparation leaves the process unprepared, the next call installs
// and loads the copy, and later calls return at once.
TEST(EnsureOpenblas, FailureThenInstallAndLoadOnce) {
  // Needs a process in which ensure_openblas() has not succeeded yet: once prepared, it returns at
  // once and the failure below could not occur.
  TempDir data;
  test::LogCapture log(parlivo::log::openblas_bundle());
  // A regular file used as a parent folder makes creating the runtime folder fail with error 20.
  write_file(data / "not-a-folder", "x");
  {
    test::ScopedEnv local("LOCALAPPDATA", (data / "not-a-folder").string());
    auto prepared = ensure_openblas();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "Não foi possível criar a pasta do OpenBLAS (" + (data / "not-a-folder/Parlivo/runtime").string() +
                                    "): Not a directory (os error 20)");
  }
  test::ScopedEnv local("LOCALAPPDATA", data.path().string());
  const fs::path library = data / "Parlivo/runtime/libopenblas.so.0";

  std::vector<std::thread> callers;
  std::atomic<int> successes{0};
  // Three threads race for the first successful preparation. All must succeed, while the log
  // counts below allow one install and one load.
  for (int i = 0; i < 3; ++i) callers.emplace_back([&] { successes += ensure_openblas().has_value(); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(successes, 3);
  EXPECT_EQ(count_lines(log, "OpenBLAS gravado em " + library.string() + " (" + std::to_string(embedded_openblas_image().bytes.size()) + " bytes)"), 1u);
  EXPECT_EQ(count_lines(log, "OpenBLAS carregado de " + library.string()), 1u);
  EXPECT_EQ(fs::file_size(library), embedded_openblas_image().bytes.size());
  EXPECT_EQ(read_file(data / "Parlivo/runtime/libopenblas.stamp"), stamp_text(embedded_openblas_image()));
  // The kernel lists mapped files by path here, which shows that this copy was loaded and not a
  // system-wide one.
  EXPECT_NE(read_file("/proc/self/maps").find(library.string()), std::string::npos);
  // The loaded copy runs its parallel jobs through the runner above.
  void* copy = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only for a library that is already loaded.
  ASSERT_NE(copy, nullptr);
  // The symbol is a variable that holds a function pointer, so dlsym returns the address of that
  // pointer and it is dereferenced below.
  const auto* runner = static_cast<BlasJobRunner*>(::dlsym(copy, "openblas_threads_callback_"));
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(*runner, &run_blas_jobs);
  ::dlclose(copy);

  // Deleting the file does not disturb the mapped library. If a later call installed again, the
  // file would reappear.
  fs::remove(library);
  EXPECT_TRUE(ensure_openblas());
  EXPECT_FALSE(fs::exists(library));
}

}  // namespace
}  // namespace parlivo::openblas_bundle

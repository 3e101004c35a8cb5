// The whole update of a running program: a stand-in for Parlivo runs from a folder of its own,
// asks the local release server, downloads the new program, starts the apply script and exits;
// the script replaces the file and starts the new program.

#include "release_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace parlivo::updater {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The new program: it only leaves a line in the mark file.
const std::string NEW_PROGRAM = test::new_program("0.4.0", "echo \"new $$\" >> \"$STAND_IN_MARK\"");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

ino_t inode_of(const fs::path& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class Installation {
 public:
  Installation() {
    fs::create_directory(program().parent_path());
    fs::copy_file(STAND_IN_BINARY, program());
    fs::permissions(program_dir_.path(), fs::perms(0755));
    fs::permissions(program().parent_path(), fs::perms(0755));
    fs::permissions(temp_.path(), fs::perms(01777));
    fs::permissions(marks_.path(), fs::perms(0777));
    // Readable by a user without rights to the host's folder.
    fs::copy_file(world.host.ca_file(), marks_ / "ca.pem");
    fs::permissions(marks_ / "ca.pem", fs::perms(0644));
    original_inode = inode_of(program());
  }

  // Blanks and shell syntax in the path: the script gets it as an argument, never as text.
  fs::path program() const { return program_dir_ / "Meus Programas; $(touch x) 'a' \"b\"" / "-parlivo"; }
  fs::path temp() const { return temp_.path(); }

  // Starts the stand-in; `run_as` is a command that runs it as another user.
  void start(const std::vector<std::string>& run_as = {}, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = run_as;
    argv.push_back(program().string());
    argv.push_back("install");
    std::vector<std::string> env{
        "STAND_IN_MARK=" + (marks_ / "mark").string(),
        "PARLIVO_RELEASE_HOST=" + world.host.origin(),
        "PARLIVO_CA_FILE=" + (marks_ / "ca.pem").string(),
        "PARLIVO_DATA_DIR=" + marks_.path().string(),
        "TMPDIR=" + temp_.path().string(),
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    old.emplace(argv, env);
  }

  fs::path failure_report() const { return marks_ / "update-failure.txt"; }

  std::vector<std::string> marks() const { return lines_of(test::read_file(marks_ / "mark")); }

  bool marked(std::string_view prefix) const {
    for (const auto& line : marks())
      if (line.starts_with(prefix)) return true;
    return false;
  }

  bool wait_for_mark(std::string_view prefix) const {
    return test::wait_until([&] { return marked(prefix); });
  }

  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  bool temp_emptied() const {
    return test::wait_until([&] { return entries(temp_.path()).empty(); });
  }

  test::ReleaseWorld world;
  std::optional<test::Child> old;
  ino_t original_inode = 0;

 private:
  test::TempDir program_dir_;
  test::TempDir temp_;
  test::TempDir marks_;
};

const std::string RESTARTING =
    R"(event update-status {"message":"Atualização baixada. O Parlivo vai reiniciar.","state":"restarting"})";

TEST(ApplyUpdate, TheOldProgramExitsAndTheNewOneReplacesItAndStarts) {
  Installation install;
  install.world.publish_installer("v0.4.0", NEW_PROGRAM);
  install.start();
  ASSERT_TRUE(install.wait_for_mark("new ")) << install.old->stderr_text();
  EXPECT_EQ(install.old->wait(), 0);

  const auto marks = install.marks();
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_TRUE(marks[0].starts_with("old "));
  EXPECT_EQ(marks[1], RESTARTING);  // sent before the exit request
  EXPECT_EQ(marks[2], "exit 0");
  EXPECT_TRUE(marks[3].starts_with("new "));

  // The script is done once its folder is gone; the old program went once the new one said it
  // had started.
  EXPECT_TRUE(install.temp_emptied());
  // Renamed over the old file: a new file under the same name, nothing left beside it.
  EXPECT_EQ(test::read_file(install.program()), NEW_PROGRAM);
  EXPECT_NE(inode_of(install.program()), install.original_inode);
  EXPECT_EQ(fs::status(install.program()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(install.entries(install.program().parent_path()), std::vector<std::string>{"-parlivo"});
}

TEST(ApplyUpdate, AWrongDigestReplacesNothingAndTheOldProgramKeepsRunning) {
  Installation install;
  install.world.publish_installer("v0.4.0", NEW_PROGRAM, test::sha256_hex("something else"));
  install.start();
  ASSERT_TRUE(install.wait_for_mark("error "));
  EXPECT_EQ(install.marks().back(), "error O instalador baixado não confere com o SHA-256 da release.");
  EXPECT_TRUE(install.old->running());
  EXPECT_EQ(install.world.installer_requests(), 1u);
  EXPECT_EQ(inode_of(install.program()), install.original_inode);
  EXPECT_EQ(test::read_file(install.program()), test::read_file(STAND_IN_BINARY));
  EXPECT_TRUE(install.entries(install.temp()).empty());
  EXPECT_FALSE(install.marked("exit"));
}

// A release that passes its digest but cannot run here: the staged program answers `--version`
// wrongly or not at all, so nothing is replaced and the old program keeps running.
TEST(ApplyUpdate, ANewProgramThatDoesNotRunHereReplacesNothing) {
  const std::string built = test::read_file(STAND_IN_BINARY);
  struct Case {
    std::string what;
    std::string content;
  };
  for (const Case& c : {Case{"a build cut short", built.substr(0, built.size() / 2)},
                        Case{"no program at all", "não é um programa\n"},
                        Case{"another version", test::new_program("0.3.9")}}) {
    SCOPED_TRACE(c.what);
    Installation install;
    install.world.publish_installer("v0.4.0", c.content);
    install.start();
    ASSERT_TRUE(install.wait_for_mark("error ")) << install.old->stderr_text();
    EXPECT_EQ(install.marks().back(),
              "error O programa da v0.4.0 baixado não funciona neste computador; o Parlivo continua na v0.3.2.");
    EXPECT_TRUE(install.old->running());
    EXPECT_FALSE(install.marked("exit"));
    EXPECT_FALSE(install.marked("event "));
    EXPECT_EQ(inode_of(install.program()), install.original_inode);
    EXPECT_EQ(test::read_file(install.program()), built);
    EXPECT_EQ(install.entries(install.program().parent_path()), std::vector<std::string>{"-parlivo"});
    EXPECT_TRUE(install.entries(install.temp()).empty());
  }
}

// The new program answers `--version` but does not start: the apply script stops it, puts the
// old program back (the same file), starts it, and the old one finds why.
TEST(ApplyUpdate, ANewProgramThatDoesNotStartGivesTheOldOneBack) {
  struct Case {
    std::string what;
    std::string start;  // what the new program does when started
    std::string reason;
  };
  for (const Case& c : {Case{"it crashes", "kill -SEGV $$", "report o novo programa terminou com o código 139 antes de iniciar"},
                        Case{"it never says it started", "exec sleep 600", "report o novo programa não disse que iniciou em 1 s"}}) {
    SCOPED_TRACE(c.what);
    Installation install;
    install.world.publish_installer("v0.4.0", test::new_program("0.4.0", "echo \"new $$\" >> \"$STAND_IN_MARK\"\n" + c.start));
    install.start({}, {"STAND_IN_LIMITS=" + std::to_string(test::kPatience.count() * 60) + " 1"});
    ASSERT_TRUE(install.wait_for_mark("report ")) << install.old->stderr_text();
    EXPECT_EQ(install.old->wait(), 0);
    const auto marks = install.marks();
    ASSERT_EQ(marks.size(), 6u);
    EXPECT_EQ(marks[1], RESTARTING);
    EXPECT_EQ(marks[2], "exit 0");
    EXPECT_TRUE(marks[3].starts_with("new "));
    EXPECT_TRUE(marks[4].starts_with("started "));
    EXPECT_EQ(marks[5], c.reason);
    EXPECT_EQ(inode_of(install.program()), install.original_inode);
    EXPECT_EQ(test::read_file(install.program()), test::read_file(STAND_IN_BINARY));
    EXPECT_TRUE(install.temp_emptied());
    EXPECT_EQ(install.entries(install.program().parent_path()), std::vector<std::string>{"-parlivo"});
  }
}

// A program folder that this user cannot change: refused before anything is downloaded, and the
// program keeps running. Root may write anywhere, so the stand-in then runs as "nobody".
TEST(ApplyUpdate, AProgramThatCannotBeReplacedIsRefusedBeforeTheDownload) {
  struct Case {
    std::string what;
    fs::perms folder_mode;
    bool needs_another_owner;  // a sticky folder stops only a user who owns neither it nor the program
  };
  for (const Case& c : {Case{"read-only folder", fs::perms(0555), false},
                        Case{"sticky folder of another user", fs::perms(01777), true}}) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_owner && geteuid() != 0) continue;
    Installation install;
    install.world.publish_installer("v0.4.0", NEW_PROGRAM);
    std::vector<std::string> run_as;
    if (geteuid() == 0) run_as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const fs::path folder = install.program().parent_path();
    fs::permissions(folder, c.folder_mode);
    install.start(run_as);
    ASSERT_TRUE(install.wait_for_mark("error ")) << install.old->stderr_text();
    EXPECT_EQ(install.marks().back(), "error Sem permissão para substituir o Parlivo em " + folder.string() + ".");
    EXPECT_TRUE(install.old->running());
    EXPECT_EQ(install.world.installer_requests(), 0u);
    EXPECT_FALSE(install.marked("exit"));
    EXPECT_EQ(inode_of(install.program()), install.original_inode);
    EXPECT_EQ(install.entries(folder), std::vector<std::string>{"-parlivo"});
    EXPECT_TRUE(install.entries(install.temp()).empty());
    fs::permissions(folder, fs::perms(0755));
  }
}

// The replace fails after every check passed (the staged program is gone when the script runs):
// the old program starts again and finds the script's report, once.
TEST(ApplyUpdate, AReplaceThatFailsAfterTheChecksIsReportedToTheNextStart) {
  Installation install;
  install.world.publish_installer("v0.4.0", NEW_PROGRAM);
  install.start({}, {"STAND_IN_TAKE_STAGED=1"});
  ASSERT_TRUE(install.wait_for_mark("started ")) << install.old->stderr_text();
  EXPECT_EQ(install.old->wait(), 0);
  ASSERT_TRUE(install.wait_for_mark("report "));
  const auto marks = install.marks();
  EXPECT_EQ(marks.at(1), RESTARTING);
  EXPECT_EQ(marks.at(2), "exit 0");
  EXPECT_TRUE(marks.back().starts_with("report mv: ")) << marks.back();
  EXPECT_NE(marks.back().find("No such file or directory"), std::string::npos) << marks.back();
  EXPECT_FALSE(install.marked("new "));
  EXPECT_FALSE(fs::exists(install.failure_report()));
  EXPECT_EQ(inode_of(install.program()), install.original_inode);
  EXPECT_EQ(install.entries(install.program().parent_path()), std::vector<std::string>{"-parlivo"});
  EXPECT_TRUE(install.temp_emptied());
  EXPECT_NE(install.old->stderr_text().find("Falha ao copiar atualizacao."), std::string::npos);
}

}  // namespace
}  // namespace parlivo::updater

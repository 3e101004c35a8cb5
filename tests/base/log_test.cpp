/*
 * Runs the program named by LOG_AT_EXIT_BINARY to its end and searches its stderr for two lines,
 * one logged from main and one from an exit handler.
 */
#include "test_support.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;

TEST(Log, ALineLoggedWhileTheProgramEndsStillGoesOut) {
  test::Child program({LOG_AT_EXIT_BINARY});
  ASSERT_EQ(program.wait(60s), 0) << program.stderr_text();
  const std::string log = program.stderr_text();
  EXPECT_NE(log.find("registrado antes do fim"), std::string::npos) << log;
  EXPECT_NE(log.find("registrado depois do fim"), std::string::npos) << log;
}

}  // namespace
}  // namespace parlivo

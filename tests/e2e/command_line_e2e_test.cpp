// The command line of the real program: bad options and sound or recording
// that cannot be had end with status 2 and one clear message on standard
// error, before anything is drawn; --help and --version answer on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program_under_test.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs dulk with the arguments and extra environment, standard input empty.
Outcome runDulk(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  const std::string exe = ::dulk::test::programUnderTest();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close_range(3, ~0U, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome o;
  // Small outputs: reading one pipe to its end before the other cannot block.
  o.out = drain(out[0]);
  o.err = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

const std::string kUsage =
    "usage: dulk [--sound=auto|sdl|none] [--record=FILE.wav] [--volume=0..100] "
    "[--colours=auto|exact|terminal] [--window] [--scale=N] [--help] [--version]\n";

TEST(CommandLineE2e, RefusedOptionsEndWithStatus2AndTheUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "dulk: unknown option '--bogus'\n"},
      {{"--sound=loud"}, "dulk: --sound takes auto, sdl or none, not 'loud'\n"},
      {{"--volume=200"}, "dulk: --volume takes a whole number from 0 to 100, not '200'\n"},
      {{"--colours=true"}, "dulk: --colours takes auto, exact or terminal, not 'true'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Outcome o = runDulk(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.message + kUsage);
    EXPECT_EQ(o.out, "");  // nothing drawn
  }
}

TEST(CommandLineE2e, SoundOrRecordingThatCannotBeHadEndsBeforeDrawing) {
  // No SDL audio driver of that name exists, so no device can open.
  Outcome sdl = runDulk({"--sound=sdl"}, {"SDL_AUDIODRIVER=no-such-driver"});
  EXPECT_EQ(sdl.status, 2);
  EXPECT_EQ(sdl.err.rfind("dulk: no audio device could be opened", 0), 0u) << sdl.err;
  EXPECT_EQ(std::count(sdl.err.begin(), sdl.err.end(), '\n'), 1) << sdl.err;
  EXPECT_EQ(sdl.out, "");

  Outcome record = runDulk({"--sound=none", "--record=/nonexistent-directory/x.wav"});
  EXPECT_EQ(record.status, 2);
  EXPECT_EQ(record.err.rfind("dulk: cannot write the recording", 0), 0u) << record.err;
  EXPECT_EQ(record.out, "");
}

TEST(CommandLineE2e, HelpAndVersionAnswerOnStandardOutput) {
  Outcome help = runDulk({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  Outcome version = runDulk({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("dulk ", 0), 0u) << version.out;
}

TEST(CommandLineE2e, AutoSoundFallsBackSilentlyWhenNoDeviceOpens) {
  // The converter runs to the end of its (empty) input without a word on standard error.
  Outcome o = runDulk({"--sound=auto"}, {"SDL_AUDIODRIVER=no-such-driver"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

}  // namespace

// The files the layer writes (replace_file), in a child process of the
// test's each: a signal that ends the program while a file is written
// leaves nothing behind, whichever signal it is, and a file larger than the
// process may write is a write that fails with its reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drive.hpp"
#include "platform.hpp"

namespace {

namespace fs = std::filesystem;

// The names in a folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for one case.
fs::path fresh_folder(const std::string& name) {
  const fs::path dir = drive::temp_path(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs `step` in a child process (no core file left), as the program
// writes its file; returns the child's status: its exit is what step
// returns.
template <class Step>
int in_a_child(Step step) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int code = step();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class SignalWhileWriting : public testing::TestWithParam<int> {};

// The signal comes when half of the file is written, beside its target.
TEST_P(SignalWhileWriting, LeavesNothingBehind) {
  const int sig = GetParam();
  const fs::path dir = fresh_folder("while-writing-" + drive::signal_name(sig));
  const fs::path target = dir / "data.txt";
  const int status = in_a_child([&] {
    std::string why;
    const bool ok = cg::replace_file(
        target,
        [sig](std::FILE* f, std::string*) {
          std::fputs("half", f);
          std::fflush(f);
          raise(sig);
          std::fputs(" and the rest", f);
          return true;
        },
        &why);
    return ok ? 0 : 1;
  });
  if (sig == SIGXFSZ) {
    // Ignored while a file is written (a write past the limit says EFBIG).
    EXPECT_TRUE(drive::exited_with(status, 0)) << status;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"data.txt"});
    EXPECT_EQ(contents(target), "half and the rest");
    return;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  EXPECT_EQ(names_in(dir), std::vector<std::string>{}) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(Files, SignalWhileWriting, testing::ValuesIn(drive::ending_signals()),
                         [](const testing::TestParamInfo<int>& i) {
                           return drive::signal_name(i.param);
                         });

// A file larger than the limit on the size of the process's files (ulimit
// -f): the write fails with the system's reason, the file beside the
// target is gone, and an old target stays as it was.
TEST(Files, LargerThanTheProcessMayWriteIsAFailedWrite) {
  for (const bool old_target : {false, true}) {
    SCOPED_TRACE(old_target ? "over an old file" : "a new file");
    const fs::path dir = fresh_folder(old_target ? "too-large-old" : "too-large-new");
    const fs::path target = dir / "data.txt";
    if (old_target) std::ofstream(target) << "old";
    const std::string text(64 * 1024, 'x');
    // 0: written; 1: not, for the system's reason; 2: not, for another.
    const int status = in_a_child([&] {
      const rlimit small{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &small);
      std::string why;
      const bool ok = cg::replace_file(
          target,
          [&](std::FILE* f, std::string* e) {
            if (std::fwrite(text.data(), 1, text.size(), f) == text.size()) return true;
            *e = std::strerror(errno);
            return false;
          },
          &why);
      return ok ? 0 : why == std::strerror(EFBIG) ? 1 : 2;
    });
    EXPECT_TRUE(drive::exited_with(status, 1)) << "status " << status;
    EXPECT_EQ(names_in(dir),
              old_target ? std::vector<std::string>{"data.txt"} : std::vector<std::string>{});
    if (old_target) {
      EXPECT_EQ(contents(target), "old");
    }
  }
}

}  // namespace

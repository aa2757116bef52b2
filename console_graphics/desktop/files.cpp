#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "console_graphics.hpp"
#include "language.hpp"
#include "platform.hpp"
#include "terminal.hpp"

namespace cg {
namespace {

// The file being written beside its target, for a signal that ends the
// program meanwhile to remove.
char g_temp[PATH_MAX];
std::string g_temp_name = "file";
std::atomic<bool> g_temp_live{false};

void remove_temp() {
  if (g_temp_live.load()) unlink(g_temp);
}

// While a file is written, a write past the process's limit on a file's
// size (ulimit -f) fails with its reason (EFBIG) instead of ending the
// program with SIGXFSZ.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_);
  }
  ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &old_, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction old_ {};
};

// Writes to an open descriptor, makes it last, and closes it; false with
// the reason.
bool write_to_fd(int fd, const WriteFile& write, std::string* why) {
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  bool ok = write(f, why);
  if (std::fflush(f) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (ok && fsync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (!ok && why->empty()) *why = tr("write error");
  return ok;
}

// Where a file written at path lands: a symbolic link is followed (when it
// dangles, to the file it names), so that the link stays a link. A link
// still, when the links never end (a loop) or are more than the system
// follows.
std::string final_target(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string to(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), to.data(), to.size());
    if (n <= 0 || std::size_t(n) >= to.size()) break;
    to.resize(std::size_t(n));
    const std::size_t slash = target.rfind('/');
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
  return target;
}

// The folder a file of that path is in.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool replace_file(const std::string& path, const WriteFile& write, std::string* why) {
  // The handlers first (a signal that ends the program meanwhile removes
  // the file beside the target), then SIGXFSZ ignored over them.
  static const bool removed_at_a_signal = (terminal::add_end_hook(remove_temp), true);
  (void)removed_at_a_signal;
  const FileSizeSignalIgnored too_large_is_an_error;
  const std::string target = final_target(path);
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    *why = std::strerror(ELOOP);  // written over, the link would be gone
    return false;
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: write into it as it is. Opened without waiting,
    // so that a pipe nothing reads is said rather than waited on for ever;
    // then written into as any file is.
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int e = errno;
      *why = e == ENXIO && S_ISFIFO(st.st_mode)
                 ? format(tr("nothing reads from the pipe (%s)"), std::strerror(e))
                 : std::strerror(e);
      return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return write_to_fd(fd, write, why);
  }
  if (exists && access(target.c_str(), W_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // Write beside the target, then rename over it: under a short name of
  // its own, so that any name the folder takes will do for the target.
  const std::string folder = folder_of(target);
  std::string tmp = (folder == "/" ? "" : folder) + "/." + g_temp_name + "-XXXXXX";
  if (tmp.size() >= sizeof g_temp) {
    *why = std::strerror(ENAMETOOLONG);
    return false;
  }
  std::memcpy(g_temp, tmp.c_str(), tmp.size() + 1);
  g_temp_live = true;  // mkstemp names it in place, then makes it
  const int fd = mkstemp(g_temp);
  tmp = g_temp;
  if (fd < 0) {
    g_temp_live = false;
    const int e = errno;
    struct stat dir {};
    if (e == ENOENT && ::stat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode))
      *why = format(tr("the folder %s takes no new files (a file is written beside its target, "
                       "then renamed)"),
                    quoted(folder).c_str());
    else
      *why = std::strerror(e);
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  if (!write_to_fd(fd, write, why)) {
    unlink(tmp.c_str());
    g_temp_live = false;
    return false;
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    *why = std::strerror(errno);
    unlink(tmp.c_str());
    g_temp_live = false;
    return false;
  }
  g_temp_live = false;
  return true;
}

void name_temporary_files(const std::string& name) { g_temp_name = name.empty() ? "file" : name; }

}  // namespace cg

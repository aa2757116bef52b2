// The loader of the program's own modules (module.hpp), for the window's
// and the figure's alike.
#include "module.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console_graphics.hpp"
#include "language.hpp"
#include "platform.hpp"
#include "program_folder.hpp"

namespace cg {

std::string program_folder() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || std::size_t(n) >= path.size()) return "";
  const std::string exe(path.data(), std::size_t(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

namespace {

// Whether count pieces of size bytes from offset lie within a file of
// `size` bytes; the end they reach goes to *end.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t each, std::uint64_t size,
            std::uint64_t* end) {
  if (count && each > (UINT64_MAX - offset) / count) {
    *end = UINT64_MAX;
    return false;
  }
  *end = offset + count * each;
  return *end <= size;
}

// What keeps the ELF file in `bytes` (its whole size `size`; its headers at
// least) from being loaded whole, or "": the loader maps every part its
// program headers name, and a part past the file's end is a fault
// (SIGBUS) when touched, long after dlopen has said nothing.
template <class Ehdr, class Phdr>
std::string damage(const std::vector<unsigned char>& bytes, std::uint64_t size) {
  if (bytes.size() < sizeof(Ehdr)) return tr("it is too short for a shared object");
  Ehdr e;
  std::memcpy(&e, bytes.data(), sizeof e);
  std::uint64_t reach = 0, end = 0;
  const auto ends_at = [&](std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    const bool inside = within(offset, count, each, size, &end);
    if (end > reach) reach = end;
    return inside;
  };
  bool whole = ends_at(e.e_phoff, e.e_phnum, e.e_phentsize);
  if (e.e_shoff) whole = ends_at(e.e_shoff, e.e_shnum, e.e_shentsize) && whole;
  if (e.e_phentsize != sizeof(Phdr)) return tr("its program headers are not this machine's");
  for (std::size_t i = 0; i < e.e_phnum; ++i) {
    const std::uint64_t at = e.e_phoff + i * sizeof(Phdr);
    if (at + sizeof(Phdr) > bytes.size()) break;  // not read: beyond the file, said below
    Phdr ph;
    std::memcpy(&ph, bytes.data() + at, sizeof ph);
    whole = ends_at(ph.p_offset, 1, ph.p_filesz) && whole;
  }
  if (whole) return "";
  if (reach == UINT64_MAX)
    return format(tr("it has %s bytes, and its headers name parts beyond any file"),
                  std::to_string(size).c_str());
  return format(tr("it has %s bytes, and its headers name parts up to byte %s"),
                std::to_string(size).c_str(), std::to_string(reach).c_str());
}

// Why the module at path cannot be loaded whole, or "".
std::string damaged(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";  // dlopen says why
  struct stat st {};
  std::vector<unsigned char> head(64 * 1024);
  ssize_t n = -1;
  if (fstat(fd, &st) == 0) n = pread(fd, head.data(), head.size(), 0);
  close(fd);
  if (n < 0) return "";
  head.resize(std::size_t(n));
  if (head.size() < EI_NIDENT || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0)
    return tr("it is no shared object");
  const std::uint64_t size = std::uint64_t(st.st_size);
  switch (head[EI_CLASS]) {
    case ELFCLASS64:
      return damage<Elf64_Ehdr, Elf64_Phdr>(head, size);
    case ELFCLASS32:
      return damage<Elf32_Ehdr, Elf32_Phdr>(head, size);
    default:
      return tr("it is no shared object");
  }
}

}  // namespace

void* module_entry(const Module& module, const char* entry, std::string* why) {
  const std::string folder = program_folder();
  if (folder.empty()) {
    *why = tr("the program's own folder is unknown, and its module with it");
    return nullptr;
  }
  std::vector<std::string> tried;
  for (const char* relative : {module.beside, module.installed}) {
    const std::string path = folder + relative;
    if (access(path.c_str(), F_OK) != 0) {
      tried.push_back(quoted(path));
      continue;
    }
    if (const std::string damage = damaged(path); !damage.empty()) {
      *why = format(tr("its module %s is damaged: %s"), quoted(path).c_str(), damage.c_str());
      return nullptr;
    }
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
      // The loader's reason begins with the file's name, as it is.
      const char* reason = dlerror();
      std::string e = reason ? reason : "";
      if (e.rfind(path + ": ", 0) == 0) e.erase(0, path.size() + 2);
      *why = e.empty() ? format(tr("its module could not be loaded: %s"), quoted(path).c_str())
                       : format(tr("its module could not be loaded: %s: %s"), quoted(path).c_str(),
                                e.c_str());
      return nullptr;
    }
    if (void* f = dlsym(loaded, entry)) return f;
    *why = format(tr("its module %s has no %s in it"), quoted(path).c_str(), entry);
    return nullptr;
  }
  // Neither place holds it.
  *why = format(tr("its module is in neither %s nor %s"), tried[0].c_str(), tried[1].c_str());
  return nullptr;
}

}  // namespace cg

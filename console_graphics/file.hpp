// Files the layer writes when graphics close (the picture, and the other
// files a run asks for), each replaced whole or not at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace cg {

// Writes a file's contents to f; false with the reason in *why (or "" for
// the stream's own error).
using WriteFile = std::function<bool(std::FILE* f, std::string* why)>;

// Writes the file at path. A regular file (or none yet) is written beside
// it, then renamed over it, so that a failure never leaves a partial file
// under that name; a symbolic link stays, and the file it names is written
// so; a device or a pipe is written into as it is. Returns false with the
// reason in *why.
bool replace_file(const std::string& path, const WriteFile& write, std::string* why);

// The file written beside its target is named "." + name + "-" and six
// letters ("file" when no name is given); set before the first file.
void name_temporary_files(const std::string& name);

}  // namespace cg

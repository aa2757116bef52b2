// Where the running program is: the program's own modules (module.hpp) and
// its message catalogues (language.hpp) are looked for from there.
#pragma once

#include <string>

namespace cg {

// The folder of the running executable, with its slash; "" when unknown.
std::string program_folder();

}  // namespace cg

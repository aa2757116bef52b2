// The program's own modules: shared objects built beside the program and
// installed with it (the build's cg_add_module), each loaded with its
// libraries only when a run needs it, so that every other run starts
// without them. A module is looked for only where the program's own
// executable is: beside it (the build folder), then where the install puts
// it, by the path from the installed program's folder that the build
// records. A module file that could not be loaded whole (cut short, say) is
// refused before it is loaded: it is a module that cannot load, never the
// end of the program. Desktop only: a page has no modules to load.
#pragma once

#include <string>

namespace cg {

// The places of one module, as the build gives them.
struct Module {
  const char* beside;     // its file's name beside the program
  const char* installed;  // its path from the installed program's folder
};

// The module's function named `entry`, the module loaded (and never
// unloaded: what it starts may outlive any caller); null with why in *why
// ("its module ..."). The caller knows the function's type.
void* module_entry(const Module& module, const char* entry, std::string* why);

}  // namespace cg

// The two steps that turn an argument list into PDF paths: the process's own command line at
// start, and a second launch's forwarded arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sys/path.h"

namespace ordra {

struct ArgWalk {
  std::vector<std::string> args;  // remaining arguments, consumed in order
  std::size_t next = 0;
  std::size_t skip = 1;  // leading arguments still to skip (the program path)
  std::string cwd;       // relative arguments are read against it; may be empty
};

// The next PDF of the arguments (bytes, repaired to text), or none; the process's own command
// line and a second launch's forwarded arguments are read alike.
std::optional<sys::Path> next_pdf(ArgWalk& walk);

// Every PDF the walk yields, in argument order.
std::vector<sys::Path> collect_pdfs(ArgWalk walk);

}  // namespace ordra

/*
 * Walks an argument list one PDF at a time, keeping its position in the walk between calls. Each
 * argument is joined to cwd unless it is absolute, and it is yielded only if pdffile accepts it
 * and it canonicalizes.
 */
#include "main/pdf_args.h"

#include "pdffile/opened.h"
#include "sys/fs.h"

namespace ordra {

std::optional<sys::Path> next_pdf(ArgWalk& walk) {
  // If the arguments run out while skipping, nothing is yielded.
  while (walk.skip > 0) {
    if (walk.next >= walk.args.size()) return std::nullopt;
    ++walk.next;
    --walk.skip;
  }
  while (walk.next < walk.args.size()) {
    // An argument that is not valid text is tested under its repaired text.
    std::string arg = sys::lossy_utf8(walk.args[walk.next++]);
    sys::Path joined;
    if (walk.cwd.empty() || (!arg.empty() && arg.front() == '/')) {
      joined = arg;
    } else {
      joined = sys::Path(walk.cwd + "/" + arg);
    }
    if (!pdffile::is_pdf_file(joined)) continue;
    auto canonical = sys::canonical(joined);
    if (!canonical) continue;
    return *canonical;
  }
  return std::nullopt;
}

std::vector<sys::Path> collect_pdfs(ArgWalk walk) {
  std::vector<sys::Path> out;
  while (auto p = next_pdf(walk)) {
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace ordra

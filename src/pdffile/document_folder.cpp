/*
 * Turns docfolder's resolved target into its path, passing any error on unchanged; create selects
 * docfolder's Create flag.
 */
#include "pdffile/document_folder.h"

namespace pdffile {

sys::Result<sys::Path> resolve_in_document_folder(const fw::AppRef& app, std::string_view page_path,
                                                  bool create) {
  auto target =
      docfolder::resolve(app, page_path, create ? docfolder::Create::Yes : docfolder::Create::No);
  if (!target) return tl::unexpected(target.error());
  return target->path();
}

}  // namespace pdffile

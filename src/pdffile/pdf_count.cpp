/*
 * Answers how many PDFs are registered, as a JSON number.
 */
#include "pdffile/commands.h"

namespace pdffile {

fw::CommandReply ordra_pdf_count(Opened& opened) {
  return fw::CommandReply::json(opened.count());
}

}  // namespace pdffile

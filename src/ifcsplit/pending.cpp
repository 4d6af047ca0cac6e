/*
 * Answers every split request with an error saying splitting isn't available yet.
 */
#include "ifcsplit/command.h"

namespace ifcsplit {

fw::CommandReply ordra_ifc_split(const fw::AppRef&, const std::string&) {
  return fw::CommandReply::error("not available yet");
}

}  // namespace ifcsplit

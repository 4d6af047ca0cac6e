// The update status record as the page gets it.
#pragma once

#include <string>

#include "update/state.h"

namespace update {

// The record as the page gets it: keys in the record's order, no white space.
std::string status_json(const UpdateStatus& status);

}  // namespace update

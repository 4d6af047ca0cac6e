// Argument decoding by key, with the framework's rejection texts:
//   missing key:   invalid args `KEY` for command `NAME`: command NAME missing required key KEY
//   bytes payload: invalid args `KEY` for command `NAME`: command NAME expected a value for key
//                  KEY but the IPC call used a bytes payload
//   wrong type:    invalid args `KEY` for command `NAME`: <the JSON reader's description>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "sys/result.h"

namespace fw {

sys::Result<std::string> arg_text(const CommandCall& call, std::string_view key);
sys::Result<std::optional<std::string>> arg_optional_text(const CommandCall& call,
                                                          std::string_view key);
sys::Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
sys::Result<std::optional<std::uint64_t>> arg_optional_u64(const CommandCall& call,
                                                           std::string_view key);

}  // namespace fw

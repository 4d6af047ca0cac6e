// The page commands on the document folder. Each answers exactly what reaches the page: JSON,
// raw bytes or an error text. All run on the event-loop thread.
#pragma once

#include <cstdint>
#include <string>

#include "framework/app.h"
#include "framework/command.h"

namespace docfolder {

fw::CommandReply ordra_list(const fw::AppRef& app, const std::string& dir);
// Raw answers are allocated through the call's reply channel.
fw::CommandReply ordra_read(const fw::CommandCall& call, const std::string& path, std::uint64_t at,
                            std::uint64_t len);
fw::CommandReply ordra_delete(const fw::AppRef& app, const std::string& path);
fw::CommandReply ordra_folder(const fw::AppRef& app);
fw::CommandReply ordra_show(const fw::AppRef& app, const std::string& path);

// Raw body and headers are read from the call.
fw::CommandReply ordra_write(const fw::CommandCall& call);

}  // namespace docfolder

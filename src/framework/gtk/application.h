// The GtkApplication of the program, with two differences from the stock one: GLib never reads
// the program's arguments (they go unparsed to the primary instance's command-line handler,
// so "--gapplication-service" or "--help" are plain arguments), and a primary instance without
// a display does not let GTK end the process but reports it.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace fw::gtk {

GtkApplication* new_application(const char* id);

// After registration as the primary instance: why there is no display, if there is none.
std::optional<std::string> display_failure(GtkApplication* app);

}  // namespace fw::gtk

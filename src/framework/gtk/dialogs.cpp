// Dialogs: shown on the main loop, awaited by the blocking job that asked.
#include <future>
#include <memory>

#include "framework/gtk/gtk_runtime.h"
#include "framework/gtk/main_loop.h"
#include "sys/error.h"

namespace fw::gtk {

namespace {

// The first window with a non-empty label becomes the dialog's parent; when there is none, the
// dialog is shown without one.
GtkWindow* parent_window(State& state) {
  for (auto& w : state.windows) {
    if (!w->label.empty()) return w->window;
  }
  return nullptr;
}

// Runs `show` on the main loop; it arranges for the promise to be kept when the user answers.
template <typename T, typename Show>
T ask(State& state, Show show) {
  // Waiting here on the main-loop thread would never end: the answer needs that loop.
  if (state.on_main_thread()) sys::fail_fast("a dialog was awaited on the main-loop thread");
  // The promise is shared so the posted job, and later the response handler, can keep it while
  // this thread waits in get() for set_value.
  auto answer = std::make_shared<std::promise<T>>();
  auto result = answer->get_future();
  // State is captured by reference; the caller stays blocked in get() until a value is set.
  post_to_main([&state, answer, show] { show(state, answer); });
  return result.get();
}

// "*.pdf" in either letter case: GTK 3 patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // For "Pdf" this yields "*.[pP][dD][fF]"; characters without case pass as they are, so "7z"
  // gives "*.7[zZ]".
  std::string pattern = "*.";
  for (char c : extension) {
    // g_ascii_tolower and g_ascii_toupper change only ASCII letters, so other bytes take the
    // unchanged branch.
    auto lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

using PathPromise = std::shared_ptr<std::promise<std::optional<sys::Path>>>;

void run_chooser(GtkFileChooserNative* chooser, PathPromise answer) {
  // A heap copy of the promise lives as long as the connection: the destroy notify deletes it when
  // the handler is disconnected.
  auto* held = new PathPromise(std::move(answer));
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<PathPromise*>(data);
        std::optional<sys::Path> chosen;
        // Cancelling or closing the chooser, or an accepted answer without a filename, leaves
        // chosen empty, so the caller gets nullopt.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = sys::Path(name);
            g_free(name);
          }
        }
        (*p)->set_value(std::move(chosen));
        // Releases the reference from gtk_file_chooser_native_new that run_chooser took over, once
        // the chooser has answered.
        g_object_unref(dialog);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<PathPromise*>(data); },
      GConnectFlags(0));
  // Showing does not block; the response arrives later on the main loop.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

std::optional<sys::Path> GtkRuntime::save_file(const SaveDialog& dialog) {
  return ask<std::optional<sys::Path>>(*state_, [dialog](State& state, PathPromise answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title ? dialog.title->c_str() : "Save File", parent_window(state),
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (dialog.start_folder) gtk_file_chooser_set_current_folder(fc, dialog.start_folder->c_str());
    if (dialog.file_name) gtk_file_chooser_set_current_name(fc, dialog.file_name->c_str());
    for (const auto& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Each extension adds one pattern to the filter.
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    run_chooser(chooser, std::move(answer));
  });
}

// The same flow as save_file, with no filters, start folder or name.
std::optional<sys::Path> GtkRuntime::pick_folder(const FolderDialog& dialog) {
  return ask<std::optional<sys::Path>>(*state_, [dialog](State& state, PathPromise answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title ? dialog.title->c_str() : "Select Folder", parent_window(state),
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    run_chooser(chooser, std::move(answer));
  });
}

bool GtkRuntime::message(const MessageDialog& dialog) {
  using BoolPromise = std::shared_ptr<std::promise<bool>>;
  return ask<bool>(*state_, [dialog](State& state, BoolPromise answer) {
    GtkMessageType type =
        dialog.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // Custom buttons replace the stock ones; otherwise the single OK button answers
    // GTK_RESPONSE_OK, counted as yes. "%s" keeps the text from being read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent_window(state), GTK_DIALOG_MODAL, type,
                                            dialog.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK,
                                            "%s", dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    if (dialog.buttons) {
      // second labels the cancelling button and first the confirming one, which Enter picks as the
      // default.
      gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons->second.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons->first.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
    }
    // Held like the chooser's promise: deleted when the connection goes.
    auto* held = new BoolPromise(std::move(answer));
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          // Only the confirming button answers yes; closing the box does not.
          bool yes = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
          (*static_cast<BoolPromise*>(data))->set_value(yes);
          // Destroyed once answered, so the handler sets the promise once.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<BoolPromise*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(box);
  });
}

}  // namespace fw::gtk

#include "framework/gtk/web_context.h"

#include "framework/gtk/locate.h"
#include "framework/gtk/policy_hooks.h"

namespace fw::gtk {

namespace {

struct ExtensionSetup {
  std::string folder;
  std::string call_key;
};

// Right before each web process starts.
void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
  auto* setup = static_cast<ExtensionSetup*>(data);
  webkit_web_context_set_web_extensions_directory(context, setup->folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(setup->call_key.c_str()));
}

}  // namespace

sys::Result<WebKitWebContext*> new_web_context(State& state, const std::string& call_key) {
  auto folder = extension_folder();
  if (!folder)
    return sys::fail(std::string("the web-process extension ") + kExtensionFile +
                     " was not found beside the program");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // A sandboxed web process sees only the folders it is given: without this the extension
  // is silently not loaded.
  webkit_web_context_add_path_to_sandbox(context, folder->c_str(), TRUE);
  auto* setup = new ExtensionSetup{*folder, call_key};
  g_signal_connect_data(
      context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), setup,
      [](gpointer p, GClosure*) { delete static_cast<ExtensionSetup*>(p); }, GConnectFlags(0));
  connect_downloads(state, context);
  return context;
}

}  // namespace fw::gtk

/*
 * Answers the front end's calls to the host itself and carries out the dialogs and launches behind
 * them. A call enters host_command, which checks the window's permission, parses the JSON
 * arguments through the Record tables and hands the result to reply under the label, generation
 * and id it came with; a file dialog does so later, from its response signal. save_dialog and
 * open_url come from the application side instead: they move to the main thread and there share
 * run_file_dialog and open_url_now with the page's commands. open_folder also launches there, but
 * waits for the outcome.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "json/json.hpp"
#include "log/log.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk_host_impl.hpp"
#include "state/host_commands.hpp"

namespace qb::shell {
namespace {

// The arguments of the host's own commands, as the page's framework calls send them.
struct DialogArgs {
  DialogOptions options;
};
struct MessageArgs {
  std::string message;
};
struct OpenUrlArgs {
  std::string url;
};
struct BadgeArgs {
  std::optional<std::int64_t> value;  // none clears the badge
};

}  // namespace
}  // namespace qb::shell

namespace qb::json {
// These specializations belong to qb::json and must stand before the first read_text that uses
// them, hence the break in qb::shell.
template <>
struct Record<shell::DialogFilter> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields =
      std::tuple{field("name", &shell::DialogFilter::name), field("extensions", &shell::DialogFilter::extensions)};
};
template <>
struct Record<shell::DialogOptions> {
  static constexpr std::string_view name = "DialogOptions";
  static constexpr auto fields = std::tuple{
      field("title", &shell::DialogOptions::title), field("defaultPath", &shell::DialogOptions::default_path),
      field("filters", &shell::DialogOptions::filters), field("directory", &shell::DialogOptions::directory),
      field("multiple", &shell::DialogOptions::multiple)};
};
template <>
struct Record<shell::DialogArgs> {
  static constexpr std::string_view name = "DialogArgs";
  // Not marked required, and DialogOptions holds nothing but optionals: with none set, the open
  // command shows a chooser for one file, titled Open.
  static constexpr auto fields = std::tuple{field(state::kDialogArgs[0], &shell::DialogArgs::options)};
};
template <>
struct Record<shell::MessageArgs> {
  static constexpr std::string_view name = "MessageArgs";
  static constexpr auto fields = std::tuple{field(state::kMessageArgs[0], &shell::MessageArgs::message).required()};
};
template <>
struct Record<shell::OpenUrlArgs> {
  static constexpr std::string_view name = "OpenUrlArgs";
  static constexpr auto fields = std::tuple{field(state::kOpenUrlArgs[0], &shell::OpenUrlArgs::url).required()};
};
template <>
struct Record<shell::BadgeArgs> {
  static constexpr std::string_view name = "BadgeArgs";
  static constexpr auto fields = std::tuple{field(state::kBadgeArgs[0], &shell::BadgeArgs::value)};
};
}  // namespace qb::json

namespace qb::shell {

void GtkDesktop::Impl::host_command(const std::string& label, std::uint64_t generation, std::int64_t id,
                                    const std::string& cmd, const std::string& args_json) {
  const std::string_view name = cmd;
  // Permission comes before parsing, so a window without the grant gets the same refusal whatever
  // arguments it sends.
  if (!opts.config.allows(label, cmd)) {
    reply(label, generation, id, false, js_string("Command " + cmd + " not allowed by ACL"));
    return;
  }
  // The text goes out as it stands, so it must already be JSON: strings pass through js_string,
  // and a command without a result answers null.
  auto ok = [&](std::string json) { reply(label, generation, id, true, json); };
  auto err = [&](std::string e) { reply(label, generation, id, false, js_string(e)); };
  // The arguments through the command's own record; a refusal names the command as the router does.
  auto args_of = [&]<class T>(std::type_identity<T>) -> std::optional<T> {
    // A parse error is answered here, so a caller that gets nullopt just returns; another reply
    // would go out under the same id.
    auto r = json::read_text<T>(args_json);
    if (!r) {
      err(json::invalid_args("args", cmd, r.error().text()));
      return std::nullopt;
    }
    return std::move(*r);
  };
  if (name == state::kAppVersion) return ok(js_string(opts.config.version));
  if (name == state::kAppName) return ok(js_string(opts.config.product_name));
  if (name == state::kAppIdentifier) return ok(js_string(opts.config.identifier));
  if (name == state::kOpenUrl) {
    auto args = args_of(std::type_identity<OpenUrlArgs>{});
    if (!args) return;
    auto r = open_url_now(args->url);
    return r ? ok("null") : err(r.error().display());
  }
  if (name == state::kOpenDialog || name == state::kSaveDialog) {
    auto args = args_of(std::type_identity<DialogArgs>{});
    if (!args) return;
    const bool save = name == state::kSaveDialog;
    // A save chooser yields one name, so multiple is ignored for it: save with multiple set to
    // true gives false here.
    const bool many = args->options.multiple.value_or(false) && !save;
    // This returns while the chooser is still open. The callback therefore copies label,
    // generation and id instead of using ok or err, whose references end with this call.
    run_file_dialog(save, args->options,
                    [this, label, generation, id, many](std::optional<std::vector<std::string>> names) {
                      auto [fine, json] = chosen_files_answer(names, many);
                      reply(label, generation, id, fine, json);
                    });
    return;
  }
  if (name == state::kShowMessage) {
    auto args = args_of(std::type_identity<MessageArgs>{});
    if (!args) return;
    auto it = views.find(label);
    // The message is an argument to "%s", not the format itself, so a percent sign in it is shown
    // as text.
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(it->second.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", args->message.c_str());
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
    // Answers at once, without waiting for the user to close the message.
    return ok("null");
  }
  if (name == state::kSetBadgeCount) {
    // Linux taskbars have no badge of their own: the count goes with the tray icon's tooltip.
    auto args = args_of(std::type_identity<BadgeArgs>{});
    if (!args) return;
    std::int64_t n = args->value.value_or(0);
    // Clamped while still 64 bits wide, so the cast cannot wrap: -5 becomes 0 and 3'000'000
    // becomes 1'000'000. No value counts as 0, which takes the count out of the tooltip.
    if (tray) tray->set_count(static_cast<int>(std::clamp<std::int64_t>(n, 0, 1'000'000)));
    return ok("null");
  }
  err("Command " + cmd + " not found");  // a host command without a body here
}

// Call it on the main thread: it reads views and uses GTK. The main window is the parent whichever
// window asked; without that view the chooser has none.
void GtkDesktop::Impl::run_file_dialog(bool save, const DialogOptions& options, DialogDone done) {
  GtkWindow* parent = nullptr;
  if (auto it = views.find(state::kMainWindow); it != views.end()) parent = GTK_WINDOW(it->second.window);
  bool directory = options.directory.value_or(false);
  bool multiple = options.multiple.value_or(false);
  // save wins over directory: with both set, the chooser still asks for a file name.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.value_or(save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple && !save);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    std::string name = options.default_path.value_or("");
    if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  }
  for (const auto& f : options.filters.value_or(std::vector<DialogFilter>{})) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without their dot: "wav" becomes the pattern "*.wav".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  // The signal handler is a plain function without captures, so the callback travels as object
  // data. The chooser owns it and deletes it when finalized.
  auto* cb = new DialogDone(std::move(done));
  g_object_set_data_full(G_OBJECT(chooser), "qb-done", cb, [](gpointer p) { delete static_cast<DialogDone*>(p); });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* fn = static_cast<DialogDone*>(g_object_get_data(G_OBJECT(d), "qb-done"));
                     std::optional<std::vector<std::string>> names;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Set before any name is added, so acceptance stays distinct from a cancel,
                       // which leaves nullopt.
                       names.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         names->push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     (*fn)(std::move(names));
                     // Drops the reference that kept the chooser alive while it was open. It comes
                     // after the call because fn lives in the chooser's data.
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status GtkDesktop::Impl::open_url_now(std::string_view url) {
  // Only web addresses: a file: or custom-scheme link from a page must not start programs.
  if (!state::is_web_url(url)) return fail("only http and https addresses can be opened");
  GError* err = nullptr;
  std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
    std::string m = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("opening " + u + ": " + m);
  }
  return {};
}

void GtkDesktop::save_dialog(state::SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  // done runs on the main thread, with nullopt after a cancel. If the main loop has already ended,
  // the request is dropped and done is not called.
  on_main_thread([this, options = std::move(options), done = std::move(done)] {
    DialogOptions o;
    o.default_path = options.default_name;
    if (!options.title.empty()) o.title = options.title;
    // The path goes to the file system as it is, whatever its encoding.
    impl_->run_file_dialog(true, o, [done](std::optional<std::vector<std::string>> names) {
      done(names && !names->empty() ? std::optional<std::string>(names->front()) : std::nullopt);
    });
  });
}

Status GtkDesktop::open_folder(const std::filesystem::path& dir) {
  // The window says when no file manager opened it (none registered, or it refused), with the
  // folder's path to copy instead; the reason goes to the log.
  const auto refused = [&](std::string_view why) {
    log::warn("", "app_lib: opening {}: {}", dir.string(), why);
    return fail(std::string("err.openFolder"));
  };
  GError* err = nullptr;
  // Fails for a path that is not absolute, and escapes what a URI cannot hold, such as a space as
  // %20.
  gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, &err);
  if (!uri) {
    std::string m = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return refused(m);
  }
  // The launch runs on the main thread; this waits for its answer. A loop that ends first drops
  // the call, which breaks the promise.
  auto launched = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = launched->get_future();
  // Called on the main thread, this runs the launch at once, so the answer is there before the
  // wait below; otherwise that wait would block the very loop it needs.
  on_main_thread([u = std::string(uri), launched] {
    GError* e = nullptr;
    std::string why;
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &e)) why = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    // An empty string stands for success.
    launched->set_value(std::move(why));
  });
  g_free(uri);
  // Leaves the closure as the promise's only owner. If it is dropped unrun, the wait ends at once
  // with a broken promise; a share kept here would hold it for the full 30 seconds.
  launched.reset();
  // A timeout does not cancel the queued launch: the folder may still open after this refusal.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return refused("no answer from the desktop");
  try {
    if (std::string why = answer.get(); !why.empty()) return refused(why);
  } catch (const std::future_error&) {
    return refused("the application is closing");
  }
  return {};
}

Status GtkDesktop::open_url(std::string_view url) {
  // Checked before queuing so that the caller hears of a refused address directly. A failed launch
  // reaches only the log, and success here means just that the address was handed over.
  if (!state::is_web_url(url)) return fail("only http and https addresses can be opened");
  on_main_thread([this, u = std::string(url)] {
    if (auto r = impl_->open_url_now(u); !r) log::warn("", "app_lib: {}", r.error().display());
  });
  return {};
}

}  // namespace qb::shell

// The window shell on Linux: GTK 3 and WebKitGTK. The page comes from memory
// through the app:// scheme; calls arrive through a script message handler
// that answers with a reply; events are delivered by evaluating a call of the
// bridge's entry point. All GTK work happens on the thread running gtk_main;
// other threads hand it over with runOnGtk.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/bridge_script.h"
#include "platform/shell/call_dispatcher.h"
#include "platform/shell/quit_signals.h"
#include "platform/shell/shell.h"

namespace quorvel::shell {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kStartUri = "app://localhost/index.html";

// Boxes the closure on the heap, since GLib passes just one pointer along, and the last callback
// deletes the box once the closure has run. On the thread that owns the main context the closure
// runs inside this call; from another thread, while gtk_main is running, it is queued for the
// loop.
void runOnGtk(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run per hand-over: G_SOURCE_CONTINUE would have the loop call the same closure again
        // and again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// "text/html; charset=utf-8" gives "text/html". Without a ';' find returns npos and the whole
// string comes back. The result is a view into the argument.
std::string_view mimeWithoutParameters(std::string_view mime) { return mime.substr(0, mime.find(';')); }

// Lives for one run of the window. window_ and view_ belong to the GTK thread and have no lock, so
// the overrides that other threads may call look at them only inside a runOnGtk closure; the state
// emit needs at once is guarded by mu_ instead.
class WindowShell final : public Context {
 public:
  explicit WindowShell(const Options& options) : options_(options), dispatcher_(options.bindings) {}

  Status run();

  void emit(std::string_view name, const json::Value& payload) override {
    // Both arguments are dumped as JSON, so quotes in a name are escaped: the name done with the
    // payload 3 becomes window.__quorvelDeliver("done", 3);
    std::string script = fmt::format("window.__quorvelDeliver({}, {});", json::dump(json::Value(std::string(name))),
                                     json::dump(payload));
    {
      // Testing pageReady_ and queueing happen under one lock. Otherwise onPageReady could empty
      // held_ between the two, and this event would lie there until the next ready message.
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (!pageReady_) {
        held_.push_back(std::move(script));
        return;
      }
    }
    runOnGtk([this, script = std::move(script)] { evaluate(script); });
  }

  void showWindow() override {
    runOnGtk([this] {
      // Tested when the closure runs, not when it is queued: window_ is null before run() has
      // built the window and again after the main loop has ended.
      if (window_ != nullptr) gtk_widget_show(window_);
    });
  }
  void unminimiseWindow() override {
    runOnGtk([this] {
      if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void setAlwaysOnTop(bool on) override {
    runOnGtk([this, on] {
      if (window_ == nullptr) return;
      gtk_window_set_keep_above(GTK_WINDOW(window_), on);
      if (on) gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void quit() override {
    runOnGtk([this] {
      // Asks for a close as the title bar's button would. No delete-event handler is connected
      // here, so GTK destroys the window, and the destroy handler set in run() ends gtk_main.
      if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
    });
  }

 private:
  void evaluate(const std::string& script) {
    if (view_ == nullptr) return;
    // The null world name selects the page's main script world, where the page's own window object
    // lives. No callback is given, so a script that throws goes unnoticed here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The bridge announced itself: events held back so far can go now.
  void onPageReady() {
    std::vector<std::string> held;
    {
      // Swapped out under the lock, evaluated after it. An event emitted meanwhile on another
      // thread is queued for the main loop, which gets to it only after this handler returns, so
      // the held events keep their place in front.
      std::lock_guard lock(mu_);
      pageReady_ = true;
      held.swap(held_);
    }
    for (const auto& script : held) evaluate(script);
  }

  void onLoadStarted() {
    // A new load throws away the old page's script state, so events are held again until the new
    // page has announced itself.
    std::lock_guard lock(mu_);
    pageReady_ = false;
  }

  void onCall(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The returned string is ours to free; a null one becomes an empty request, so the dispatcher
    // is called all the same.
    gchar* text = jsc_value_to_string(value);
    std::string request = text != nullptr ? text : "";
    g_free(text);
    // The answer may come after this signal handler has returned, so the context and the reply
    // each get a reference of our own. The closure below drops both, which means the callback has
    // to run exactly once for each call.
    JSCContext* jsContext = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // Back to the GTK thread before touching WebKit objects, whichever thread the dispatcher
    // answers on. A value resolves the page's promise and an error message rejects it.
    dispatcher_.call(request, [jsContext, reply](Result<std::string> result) {
      runOnGtk([jsContext, reply, result = std::move(result)] {
        if (result) {
          JSCValue* answer = jsc_value_new_string(jsContext, result->c_str());
          webkit_script_message_reply_return_value(reply, answer);
          g_object_unref(answer);
        } else {
          webkit_script_message_reply_return_error_message(reply, result.error().message().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(jsContext);
      });
    });
  }

  void serve(WebKitURISchemeRequest* request) {
    const EmbeddedFile* file = findEmbeddedFile(options_.assets, webkit_uri_scheme_request_get_path(request));
    if (file == nullptr) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream neither copies nor frees the bytes, so the asset data must stay in place until
    // WebKit has read it. The stream itself is kept by the request, which is why our reference can
    // go right after the finish call.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
    // A string of its own, because a string_view need not end in a null character and the call
    // takes a C string.
    const std::string mime(mimeWithoutParameters(file->mime));
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->data.size()), mime.c_str());
    g_object_unref(stream);
  }

  // Only our own content: no navigation elsewhere, no new windows.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* req =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      const std::string uri = webkit_uri_request_get_uri(req);
      if (!uri.starts_with(std::string(kScheme) + "://")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  const Options& options_;
  CallDispatcher dispatcher_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  std::mutex mu_;  // guards the three below
  bool pageReady_ = false;
  bool closed_ = false;
  std::vector<std::string> held_;
};

// Builds everything on the calling thread, blocks in gtk_main until the window is destroyed, then
// closes down. The order matters: scheme, bridge and signal handlers have to be in place before
// the page is loaded.
Status WindowShell::run() {
  // Unlike gtk_init, this returns false when no display can be opened instead of ending the
  // process, so the caller gets an error.
  if (!gtk_init_check(nullptr, nullptr)) return fail("无法连接到图形显示");
  // WebKit's DMA-BUF renderer shows an empty page on displays that cannot share
  // GPU buffers (remote desktops, virtual X servers); the user may still choose.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<WindowShell*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // The bridge goes in at document start, ahead of the page's own scripts, and in the top frame
  // only, so embedded frames do not get it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvel", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "quorvelReady");
  // The part after "::" must equal the name registered above, or the handler is not called for
  // that message.
  g_signal_connect(content, "script-message-with-reply-received::quorvel",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<WindowShell*>(self)->onCall(value, reply);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(content, "script-message-received::quorvelReady",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
                     static_cast<WindowShell*>(self)->onPageReady();
                   }),
                   this);

  // Context and content manager can be set only at construction, hence g_object_new. The view then
  // holds both, so our references are dropped.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<WindowShell*>(self)->onLoadStarted();
                   }),
                   this);

  const Colour& bg = options_.background;
  // GdkRGBA wants channels from 0 to 1: 51 becomes 0.2.
  const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  // This is also a minimum: a resizable window cannot be made smaller than it, and a fixed one
  // takes its size from it rather than from the default size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), options_.width, options_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
  // The page's transparent parts show the window, painted in the same colour.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: rgb({},{},{}); }}", bg.r, bg.g, bg.b);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  // Ctrl-C, a stop from the system or the terminal closing closes the window
  // as its close button does, so the shut-down hook still runs. The watches
  // stay where they are while GLib holds them.
  struct SignalWatch {
    WindowShell* shell;
    int signal;
  };
  // A deque, because push_back leaves earlier elements where they are. A growing vector would move
  // them and leave GLib with dangling pointers.
  std::deque<SignalWatch> watches;
  std::vector<guint> signalSources;
  for (int sig : quitSignals()) {
    watches.push_back({this, sig});
    // GLib calls this from the main loop and not inside the signal handler, so ordinary functions
    // may be used. Continuing keeps the source alive for a repeated signal and for the
    // g_source_remove after the loop.
    signalSources.push_back(g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          const auto* watch = static_cast<SignalWatch*>(data);
          noteQuitSignal(watch->signal);
          watch->shell->quit();
          return G_SOURCE_CONTINUE;
        },
        &watches.back()));
  }

  // Runs with the window built but not yet shown and the page not loaded; events it emits are held
  // until the page is ready.
  if (options_.startup) options_.startup(*this);
  webkit_web_view_load_uri(view_, kStartUri);
  gtk_widget_show_all(window_);
  gtk_main();
  // The sources point into the local watches, so they must go before this function returns.
  for (guint source : signalSources) g_source_remove(source);

  {
    // From here emit drops its events. With the pointers nulled too, a shutdown hook that calls
    // showWindow or quit on this thread meets the null checks instead of a destroyed widget.
    std::lock_guard lock(mu_);
    closed_ = true;
    held_.clear();
  }
  window_ = nullptr;
  view_ = nullptr;
  if (options_.shutdown) options_.shutdown(*this);
  dispatcher_.finish();
  return {};
}

}  // namespace

Status runWindow(const Options& options) {
  WindowShell shell(options);
  return shell.run();
}

}  // namespace quorvel::shell

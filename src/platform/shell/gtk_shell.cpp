// GTK 3 / WebKitGTK 4.1 implementation of the desktop shell: the window, the
// "tovren://" scheme over the asset table, the script-message bridge with
// reply, event delivery, the close and exit hooks, and, only when the
// configuration asks for it, the automation session of the tests.
#include "platform/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/shell/gtk_file_dialogs.h"
#include "platform/shell/web_view_drawing.h"

namespace tovren::platform::shell {
namespace {

// Connects callbacks from GTK and WebKit to the hooks in Config, with one Impl as the state they
// share. create() fills the Impl and registers the scheme, then run() builds the window from an
// idle callback and blocks in the main loop until on_destroy ends it. A page command arrives in
// on_script_message, goes to on_command with a Reply, and comes back through invoke_on_gtk as the
// result of the page's promise. Events go the other way, as script evaluated in the view. The
// window and view pointers belong to the GTK thread; other threads read just the atomic
// window_alive.
constexpr const char* kScheme = "tovren";
// Must match the name the bridge script looks up under messageHandlers and the detail of the
// "script-message-with-reply-received" signal; with a mismatch, commands from the page never reach
// on_script_message.
constexpr const char* kHandlerName = "tovren";
// 16 MiB, 16,777,216 bytes, handed to the parser as its limit for one command message in JSON
// form.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// Installed before any page script: the command and event API of the page.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.tovren;
  const listeners = new Map();
  const api = {
    invoke(cmd, args) {
      return handler.postMessage({ cmd: String(cmd), args: args === undefined ? null : args })
        .then((answer) => {
          if (answer && Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
          throw answer ? answer.error : "no answer";
        });
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => { const set = listeners.get(event); if (set) set.delete(callback); };
    },
  };
  Object.defineProperty(window, "__TOVREN__", { value: Object.freeze(api) });
  Object.defineProperty(window, "__tovrenDispatch", {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const callback of Array.from(set)) {
        try { callback({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
})();)JS";

// Installed before any page script in a start for the tests only: reports
// every fault the page meets (an uncaught error, a resource that failed to
// load, a promise rejected with nobody to take it, console.error, a
// content-security violation) to the shell, which writes it to standard
// output.
constexpr const char* kFaultScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.tovrenFault;
  const report = (kind, text) => {
    try { handler.postMessage(kind + ": " + String(text)); } catch (ignored) { /* nothing to report to */ }
  };
  window.addEventListener("error", (event) => {
    if (event instanceof ErrorEvent) {
      report("script error", event.message + " at " + event.filename + ":" + event.lineno + " " + ((event.error && event.error.stack) || ""));
    }
    else {
      report("load error", (event.target && (event.target.src || event.target.href)) || "?");
    }
  }, true);
  window.addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    report("unhandled rejection", reason instanceof Error ? reason.message + " " + reason.stack : JSON.stringify(reason));
  });
  document.addEventListener("securitypolicyviolation", (event) => {
    report("content-security violation", event.violatedDirective + " " + (event.blockedURI || "inline"));
  });
  const error = console.error.bind(console);
  console.error = (...values) => {
    report("console.error", values.map((value) => (value instanceof Error ? value.message + " " + value.stack : String(value))).join(" "));
    error(...values);
  };
})();)JS";

// Runs a callable once on the GTK thread.
template <typename F>
void invoke_on_gtk(F&& fn) {
  // The callable moves to the heap because it may run after this call has returned. std::function
  // needs a copyable callable, so a lambda passed here can't capture a move-only object such as a
  // unique_ptr.
  auto* heap = new std::function<void()>(std::forward<F>(fn));
  // While the main loop runs, a call made on the GTK thread runs the callable before returning;
  // from another thread it is queued and the caller goes on at once. Callers must therefore not
  // rely on the work being done, or still pending, when this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source is what makes it a single run; GLib then calls the destroy function
        // below, which frees the callable.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// Handed as a raw pointer to the signal, scheme and idle callbacks, and captured by the dialogs'
// lambdas, so it must keep one address. It lives on the heap behind a unique_ptr, and moving that
// pointer into the shell does not move the object.
struct GtkShell::Impl {
  Config config;
  GtkFileDialogs dialogs{[this](std::function<void(std::string)> done) { query_language(std::move(done)); },
                         [this]() -> void* { return window; }};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Atomic because window_exists and request_window_close read it from any thread, whereas the
  // plain pointers above are touched on the GTK thread.
  std::atomic<bool> window_alive{false};
  int exit_code = 0;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = find_asset(self->config.assets, path ? std::string_view(path) : std::string_view());
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads the asset's bytes in place: nothing is copied and no free function is
    // given. The table behind config.assets must therefore outlive each response made from it.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    // The WebKit and libsoup calls take NUL-terminated text, which this owned string provides.
    const std::string media_type(asset->media_type);
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", self->config.content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", media_type.c_str());
    // The response takes ownership of the headers, so they are not released here, unlike the
    // response and the stream below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Turns a posted value into a command. It is serialised to JSON and parsed again under the
  // strict limits, must be an object with a text "cmd", and is then passed to on_command. The
  // answer may come long after this handler has returned, which is why the context and the reply
  // are kept referenced.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    char* text = jsc_value_to_json(value, 0);
    std::string json_text = text ? text : "";
    g_free(text);
    auto parsed = json::parse_strict(json_text, json::ParseLimits{kMaxMessageBytes});
    // The order matters: the object check comes before the key lookups, and "cmd" is known to
    // exist before it is indexed, since indexing a missing key would insert it.
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed command message");
      // TRUE tells WebKit that the reply is dealt with here, in this case by the error just
      // returned; at the end of the handler it means that the answer may follow later.
      return TRUE;
    }
    std::string name = (*parsed)["cmd"].get<std::string>();
    // A command sent without "args" gets null, the same value the bridge script sends when args is
    // undefined.
    json::Json arguments = parsed->contains("args") ? (*parsed)["args"] : json::Json(nullptr);
    JSCContext* context = jsc_value_get_context(value);
    // The getter lends the context without a reference. Taking one keeps it usable for building
    // the result later, and ~Pending gives it back.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // Shared by the Reply's copies and the work they queue. When the last of them goes without an
    // answer, the destructor rejects the page's promise with "no answer" instead of leaving it
    // waiting, then drops both references.
    struct Pending {
      JSCContext* context;
      WebKitScriptMessageReply* reply;
      std::atomic<bool> answered{false};
      ~Pending() {
        if (!answered.load()) webkit_script_message_reply_return_error_message(reply, "no answer");
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      }
    };
    auto pending = std::make_shared<Pending>();
    pending->context = context;
    pending->reply = reply;
    Reply answer = [pending](bool ok, std::string body) {
      // The body is spliced in as it stands, so it must already be JSON text. ok with body 3 gives
      // {"ok":3}, and the page's invoke resolves with 3; a failure with body "busy", quotes
      // included, gives {"error":"busy"}, and invoke throws that text.
      std::string wrapped = std::string(ok ? "{\"ok\":" : "{\"error\":") + body + "}";
      invoke_on_gtk([pending, wrapped = std::move(wrapped)] {
        // The first answer wins. The exchange marks the reply as used before it is sent, so a
        // second answer is dropped and the destructor adds none.
        if (pending->answered.exchange(true)) return;
        JSCValue* result = jsc_value_new_from_json(pending->context, wrapped.c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
      });
    };
    if (self->config.on_command) {
      self->config.on_command(std::move(name), std::move(arguments), std::move(answer));
    } else {
      // The inner quotes are needed because a reply's body is JSON text, here a string.
      answer(false, "\"no command handler\"");
    }
    return TRUE;
  }

  // Reached from the close button and from request_window_close alike. FALSE lets GTK go on to
  // destroy the window, which leads to on_destroy; with no hook set, the close is granted.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const bool close_now = self->config.on_close_requested ? self->config.on_close_requested(self->config.window.label)
                                                           : true;
    return close_now ? FALSE : TRUE;  // TRUE keeps the window
  }

  // Clears the flag first, so other threads stop seeing a window, then the pointers, so work still
  // queued for the GTK thread finds null and does nothing. The loop ends unless on_exit_requested
  // returns false, in which case it keeps running without a window.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window_alive.store(false);
    self->window = nullptr;
    self->view = nullptr;
    const bool may_end = self->config.on_exit_requested ? self->config.on_exit_requested(0) : true;
    if (may_end) gtk_main_quit();
  }

  // The page's language, as its document element declares it.
  void query_language(std::function<void(std::string)> done) {
    // After the window is destroyed, or before it is built, there is no page to ask; the answer is
    // then given at once and empty, so the caller isn't left waiting.
    if (view == nullptr) {
      done({});
      return;
    }
    webkit_web_view_evaluate_javascript(
        view, "document.documentElement.lang", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the heap copy made for this call, so it is freed on every path. A script
          // error or a value that isn't text leaves the language empty, and the callback is still
          // called once.
          std::unique_ptr<std::function<void(std::string)>> answer(static_cast<std::function<void(std::string)>*>(data));
          std::string language;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            if (jsc_value_is_string(value)) {
              char* text = jsc_value_to_string(value);
              if (text != nullptr) language = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          (*answer)(std::move(language));
        },
        new std::function<void(std::string)>(std::move(done)));
  }

  // A WebDriver client started a session: it drives the one window's view.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Tovren");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Passes the same Impl on, so that on_automation_view can hand the session the existing view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }

  static void on_page_fault(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stdout, "Tovren page fault: %s\n", text != nullptr ? text : "");
    // Standard output is usually block-buffered when it goes to a pipe; flushing lets a reader see
    // each fault as it happens.
    std::fflush(stdout);
    g_free(text);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;  // no new views: the session gets the window's
  }

  // Runs on the GTK thread once the loop has started. Scripts and message handlers are put in the
  // content manager before the view exists and loads anything, so the page's first script already
  // finds the bridge.
  void create_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can arrive while nobody listens.
    g_signal_connect(content, "script-message-with-reply-received::tovren", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    if (config.automation) {
      WebKitUserScript* faults =
          webkit_user_script_new(kFaultScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, faults);
      webkit_user_script_unref(faults);
      g_signal_connect(content, "script-message-received::tovrenFault", G_CALLBACK(on_page_fault), this);
      webkit_user_content_manager_register_script_message_handler(content, "tovrenFault");
    }

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    // Only the minimum size is flagged as set, so GTK ignores the other, zeroed fields.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The content manager and the automation flag can be set only at construction, hence
    // g_object_new. The view keeps its own reference to the manager, so the local one is dropped
    // right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                        "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    if (web_view_drawing_for_this_machine() == WebViewDrawing::Software) {
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    std::string uri(kScheme);
    uri.append("://localhost/").append(config.window.page);
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    // Set last, so other threads see a window only once it is built and shown.
    window_alive.store(true);
  }
};

void GtkShell::prepare_environment() {
  // A backend chosen by the user is kept, and a session bus given by address or found at its usual
  // path leaves the environment alone. With XDG_RUNTIME_DIR=/run/user/1000 the path tested is
  // /run/user/1000/bus. An empty variable counts as unset.
  if (g_getenv("GSETTINGS_BACKEND") != nullptr) return;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return;
  // The user's bus at its usual place, found by GLib without the address.
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::string bus = std::string(runtime) + "/bus";
    if (g_file_test(bus.c_str(), G_FILE_TEST_EXISTS)) return;
  }
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
}

std::expected<std::unique_ptr<GtkShell>, ShellError> GtkShell::create(Config config) {
  // The checking form returns false when the display can't be opened, where gtk_init would end the
  // process, so the caller gets a ShellError to report.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    ShellError error;
    error.message = "the desktop shell could not open the display";
    error.causes.push_back(std::string("cannot open display: ") + (display ? display : ""));
    return std::unexpected(std::move(error));
  }
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (context == nullptr) {
    return std::unexpected(ShellError{"the web view context could not be created", {}});
  }
  // Off unless the tests asked for it: WebKit then answers every request for
  // an automation session with a refusal.
  webkit_web_context_set_automation_allowed(context, impl->config.automation ? TRUE : FALSE);
  if (impl->config.automation) {
    g_signal_connect(context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }
  // Registered before run() loads the first page, which is served through this handler.
  webkit_web_context_register_uri_scheme(context, kScheme, &Impl::on_scheme_request, impl.get(), nullptr);
  // Marks the scheme as secure, as https is, so its content isn't treated as insecure in a secure
  // page.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
GtkShell::~GtkShell() = default;

int GtkShell::run() {
  // Queued before the loop starts and run by it, so on_setup finds both the window and a running
  // loop. on_exit follows only after gtk_main has returned.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->create_window();
        if (self->config.on_setup) self->config.on_setup();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
  gtk_main();
  if (impl_->config.on_exit) impl_->config.on_exit();
  return impl_->exit_code;
}

// True means that the request was passed on, not that the window closed: on_close_requested may
// still refuse. The pointer is tested again on the GTK thread because the window can go between
// the check here and the queued work.
bool GtkShell::request_window_close(std::string_view label) {
  if (label != impl_->config.window.label || !impl_->window_alive.load()) return false;
  Impl* impl = impl_.get();
  invoke_on_gtk([impl] {
    if (impl->window != nullptr) gtk_window_close(GTK_WINDOW(impl->window));
  });
  return true;
}

bool GtkShell::window_exists(std::string_view label) const {
  return label == impl_->config.window.label && impl_->window_alive.load();
}

void GtkShell::emit_event(std::string_view name, const json::Json& payload) {
  // Dumping the name as JSON also quotes and escapes it for the script. Event saved with payload
  // {"n":1} becomes window.__tovrenDispatch && window.__tovrenDispatch("saved",{"n":1}); and the
  // guard skips a document without the bridge. The payload is turned into text on the caller's
  // thread, so its reference isn't needed afterwards.
  std::string script = "window.__tovrenDispatch && window.__tovrenDispatch(" + json::dump(json::Json(std::string(name))) +
                       "," + json::dump(payload) + ");";
  Impl* impl = impl_.get();
  invoke_on_gtk([impl, script = std::move(script)] {
    // An event that arrives with no view is dropped, not kept for later.
    if (impl->view == nullptr) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

FileDialogPort& GtkShell::dialogs() { return impl_->dialogs; }

}  // namespace tovren::platform::shell

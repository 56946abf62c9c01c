// Linux window: GTK 3 and WebKitGTK 4.1.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <list>

#include "build_config.h"
#include "core/embedded.h"
#include "platform/clipboard.h"
#include "platform/window.h"

extern "C" {
extern const char window_icon_16_begin[], window_icon_16_end[];
extern const char window_icon_32_begin[], window_icon_32_end[];
extern const char window_icon_48_begin[], window_icon_48_end[];
extern const char window_icon_64_begin[], window_icon_64_end[];
extern const char window_icon_128_begin[], window_icon_128_end[];
}

namespace brisval::platform {
namespace {

// The application icon's PNG files at the sizes the window carries.
GList* windowIcons() {
  const std::string_view files[] = {
      embeddedBytes(window_icon_16_begin, window_icon_16_end),
      embeddedBytes(window_icon_32_begin, window_icon_32_end),
      embeddedBytes(window_icon_48_begin, window_icon_48_end),
      embeddedBytes(window_icon_64_begin, window_icon_64_end),
      embeddedBytes(window_icon_128_begin, window_icon_128_end),
  };
  GList* icons = nullptr;
  for (std::string_view file : files) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) break;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.data()), file.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(icon));
    }
    g_object_unref(loader);
  }
  return icons;
}

// "scheme://host:port" of an address as WebKit sees it: the host
// lower-cased, the port 0 when it is the scheme's default, whether named or
// not. Empty when the address has no host (about:, data: and file:
// addresses).
std::string originOf(const char* uri) {
  if (uri == nullptr) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  const char* scheme = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  std::string key;
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    key = std::string(scheme) + "://" + host + ":" + std::to_string(webkit_security_origin_get_port(origin));
  }
  webkit_security_origin_unref(origin);
  return key;
}

// The context of the one page the window shows, which is served from this
// machine and never navigates elsewhere:
// - an ephemeral website data store: nothing of the page's (caches, cookies,
//   storage) is written to disk, and the network process keeps no database
//   of them (three threads fewer, 2 MB less of its own);
// - one web process for the view's whole life: no process swap on a
//   navigation to another site, which the page guard refuses anyway (the
//   process model that let views share a process is deprecated and does
//   nothing; there is one view);
// - the cache model of a viewer of local documents: no memory cache of
//   resources and earlier pages (the page loads its three files once).
WebKitWebContext* pageContext() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

struct Binding {
  std::string name;
  BoundFunction function;
  Window::Impl* impl = nullptr;
};

}  // namespace

struct Window::Impl {
  GtkWidget* window = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  bool destroyed = false;
  // The control server's origin, set by navigate: until then nothing loads.
  std::string origin;
  std::list<Binding> bindings;  // stable addresses for the signal handlers

  bool own(const char* uri) const { return !origin.empty() && originOf(uri) == origin; }
};

namespace {

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  // WebKitGTK does not say which frame sent a message, so the check is on
  // the page the view shows; the page guard keeps every frame on the same
  // origin.
  if (!binding->impl->own(webkit_web_view_get_uri(binding->impl->view))) {
    webkit_script_message_reply_return_error_message(reply, "функция окна недоступна этой странице");
    return TRUE;
  }
  std::string argument;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    argument = text;
    g_free(text);
  }
  Status result = binding->function(argument);
  if (result) {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
  }
  return TRUE;
}

// Keeps the view on the launcher's own page: a navigation of the page or of
// any frame in it (a link, a script, a redirect, a dropped file) is allowed
// only to the control server's origin, and the rest are dropped, opened
// nowhere; no new window is ever made. The page opens outside addresses
// through the launcher, in the player's browser. Responses are shown, never
// downloaded.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto* impl = static_cast<const Window::Impl*>(data);
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    allow = impl->own(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    allow = impl->own(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response))) &&
            webkit_response_policy_decision_is_mime_type_supported(response);
  }
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The view's context menu offers to open, download or copy what is under the
// pointer; for links, images and media those items would leave the page (or
// do nothing, dropped by the page guard), so no menu opens there. Text fields
// and selected text keep theirs: cut, copy and paste.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (webkit_hit_test_result_context_is_editable(hit)) return FALSE;
  return webkit_hit_test_result_context_is_link(hit) || webkit_hit_test_result_context_is_image(hit) ||
         webkit_hit_test_result_context_is_media(hit);
}

// Destroyed rather than asked to close: GTK drops a close request while a
// menu of the page (its context menu) holds the pointer, and the stop would
// be lost. Nothing handles the request, so the outcome is the same.
gboolean closeWhenReadable(gint, GIOCondition, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Window>> Window::create() {
  // Desktops match the window to the desktop entry by these names: the
  // application id on Wayland (GTK takes the program name) and the window
  // class on X11, which the entry's StartupWMClass repeats.
  // GTK's start-up derives the class from the program name (capitalised),
  // so the class is set after it.
  const std::string appId(build::applicationId);
  g_set_prgname(appId.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return makeError("не удалось открыть окно лаунчера");
  gdk_set_program_class(appId.c_str());
  auto impl = std::make_unique<Impl>();
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (impl->window == nullptr) return makeError("не удалось открыть окно лаунчера");
  GList* icons = windowIcons();
  gtk_window_set_icon_list(GTK_WINDOW(impl->window), icons);
  g_list_free_full(icons, g_object_unref);
  impl->context = pageContext();
  impl->content = webkit_user_content_manager_new();
  impl->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager", impl->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is a few still boxes and lines of text: drawn by the processor
  // it needs no GL context. Composited through GL (Mesa's software GL where
  // there is no GPU) the web process held about 110 MB more and 36 more
  // threads, idle.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Nobody goes back to an earlier page: none is kept.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(onDecidePolicy), impl.get());
  g_signal_connect(impl->view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Impl*>(data)->destroyed = true;
                     gtk_main_quit();
                   }),
                   impl.get());
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::~Window() {
  if (!impl_->destroyed) gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->content);
  g_object_unref(impl_->context);
  // Let GTK finish tearing the widgets down before the process goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void Window::setTitle(std::string_view title) {
  gtk_window_set_title(GTK_WINDOW(impl_->window), std::string(title).c_str());
}

void Window::setSize(int width, int height, SizeHint hint) {
  if (hint == SizeHint::minimum) {
    // The minimum applies to the content, so it is set on the web view.
    gtk_widget_set_size_request(GTK_WIDGET(impl_->view), width, height);
  } else {
    gtk_window_set_resizable(GTK_WINDOW(impl_->window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(impl_->window), width, height);
    gtk_window_resize(GTK_WINDOW(impl_->window), width, height);
  }
}

Status Window::bind(const std::string& name, BoundFunction function) {
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '_') return makeError("недопустимое имя функции окна: " + name);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(impl_->content, name.c_str(), nullptr)) {
    return makeError("не удалось подключить функцию окна " + name);
  }
  Binding& binding = impl_->bindings.emplace_back(Binding{name, std::move(function), impl_.get()});
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(impl_->content, signal.c_str(), G_CALLBACK(onScriptMessage), &binding);
  // The page sees an asynchronous function of one text argument.
  std::string source = "window." + name + " = function (value) { return window.webkit.messageHandlers." + name +
                       ".postMessage(String(value)); };";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);
  return {};
}

void Window::navigate(std::string_view url) {
  std::string address(url);
  impl_->origin = originOf(address.c_str());
  webkit_web_view_load_uri(impl_->view, address.c_str());
}

void Window::run(int closeFd) {
  guint watch = closeFd >= 0 ? g_unix_fd_add(closeFd, G_IO_IN, closeWhenReadable, impl_->window) : 0;
  gtk_widget_show_all(impl_->window);
  gtk_main();
  // The watch is gone when it fired; otherwise it must not outlive the loop.
  if (GSource* source = watch != 0 ? g_main_context_find_source_by_id(nullptr, watch) : nullptr) {
    g_source_destroy(source);
  }
}

Status copyToClipboard(std::string_view text) {
  if (gdk_display_get_default() == nullptr) return makeError("буфер обмена недоступен");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace brisval::platform

// The WebKitGTK shell. Order matters here: the web context (with its persistent website data
// manager, sandbox and scheme) exists before any web process or JavaScript context does, and
// command answers are only ever handed to WebKit on the main thread. The window belongs to a
// GtkApplication, whose registration on the session bus makes a second launch hand over to the
// running instance.
#include "platform/linux/webkitgtk_shell.h"

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace kelo::platform {
namespace {

struct Shell {
    explicit Shell(const ShellConfig& shell_config) : config(shell_config) {}

    const ShellConfig& config;
    GtkApplication* application = nullptr;
    WebKitWebContext* context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The window shows either the view or, in its place, a message with a button to go on.
    GtkWidget* stack = nullptr;
    GtkWidget* message = nullptr;
    GtkWidget* reload = nullptr;
    std::string own_origin;
    std::string start_uri;
    bool page_prepared = false;
    PageEndings endings;
};

constexpr const char* view_page = "view";
constexpr const char* message_page = "message";

// How often the web process measures its own memory for WebKit's memory-pressure handling. It
// does so by reading the whole of /proc/self/smaps, which at a desk of some 2,000 rows costs about
// 50 ms of CPU each time; at WebKit's default of every 30 s that was a third of what the open desk
// cost between synchronisations, and every other synchronisation paid it on top. A page that
// grows towards the memory limit is still noticed within two minutes.
constexpr double memory_poll_interval_seconds = 120.0;

// A page answer waiting to be handed back on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::expected<std::string, std::string> outcome;
};

// Runs on the main thread, once for each reply.
void deliver_reply(const PendingReply& pending) {
    if (pending.outcome) {
        JSCValue* value = webkitgtk::result_value(pending.context, *pending.outcome);
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, pending.outcome.error().c_str());
    }
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

gboolean run_work(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The origin ("scheme://host[:port]") of an absolute URI, or empty.
std::string origin_of(const char* uri) {
    if (uri == nullptr) {
        return {};
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return {};
    }
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    if (const char* host = g_uri_get_host(parsed); host != nullptr) {
        origin += host;
    }
    if (const int port = g_uri_get_port(parsed); port > 0) {
        origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Only the client's own page may reach the native commands, whatever the view shows.
    if (origin_of(webkit_web_view_get_uri(shell.view)) != shell.own_origin) {
        webkit_script_message_reply_return_error_message(reply, webkitgtk::foreign_page_message);
        return TRUE;
    }
    std::string message = webkitgtk::message_text(value);

    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    ShellReply answer = [reply, context](std::expected<std::string, std::string> outcome) {
        webkitgtk::run_on_main_thread(
            [pending = PendingReply{reply, context, std::move(outcome)}] { deliver_reply(pending); });
    };
    shell.config.on_command(std::move(message), std::move(answer));
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    ShellResponse page;
    if (origin_of(webkit_uri_scheme_request_get_uri(request)) == shell.own_origin) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        page = shell.config.serve(path != nullptr ? path : "/");
    } else {
        // Another host of the scheme has no pages.
        page.status = 404;
        page.mime_type = "text/plain; charset=utf-8";
        page.content_security_policy = "default-src 'none'";
    }
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", page.mime_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The policy keeps the page's own requests on its origin, but not where the window itself is
// sent: a navigation elsewhere, or a new window, would still reach the network.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const Shell& shell = *static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (origin_of(target) != shell.own_origin) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.config.program_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(shell.config.version_major),
                                        static_cast<guint64>(shell.config.version_minor),
                                        static_cast<guint64>(shell.config.version_micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) {
        gtk_widget_destroy(shell.window);
    }
}

void on_window_destroy(GtkWidget*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    shell.window = nullptr;
}

void show_message(Shell& shell, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(shell.message), text.c_str());
    gtk_stack_set_visible_child_name(GTK_STACK(shell.stack), message_page);
    // The message's one action takes the keyboard, so Enter goes on.
    gtk_widget_grab_focus(shell.reload);
}

// Loads the page afresh, as at start-up, once what it needs first is there.
void load_page(Shell& shell) {
    if (!shell.page_prepared && shell.config.prepare_page) {
        if (auto prepared = shell.config.prepare_page(); !prepared) {
            show_message(shell, prepared.error());
            return;
        }
    }
    shell.page_prepared = true;
    gtk_stack_set_visible_child_name(GTK_STACK(shell.stack), view_page);
    webkit_web_view_load_uri(shell.view, shell.start_uri.c_str());
}

void on_reload_clicked(GtkButton*, gpointer data) { load_page(*static_cast<Shell*>(data)); }

// The page's process has gone (killed, out of memory, crashed): the view is blank until it is
// loaded again. What the client holds natively (the bridge, the pending sign-in, the locks)
// lives in this process and stays; the page starts over from the stored session. A process
// that keeps ending is not restarted in a loop.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Once the window is gone the client is ending; there is nothing to load the page into.
    if (shell.window == nullptr) {
        return;
    }
    if (shell.endings.too_many(std::chrono::steady_clock::now())) {
        show_message(shell, shell_page_ended_message);
        return;
    }
    load_page(shell);
}

WebKitWebContext* make_context(Shell& shell) {
    const std::filesystem::path& base = shell.config.website_data_dir;
    const std::string data_dir = (base / "data").string();
    const std::string cache_dir = (base / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, memory_poll_interval_seconds);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);

    webkit_web_context_set_sandbox_enabled(context, TRUE);
    if (!shell.config.page_languages.empty()) {
        std::vector<const gchar*> languages;
        for (const std::string& language : shell.config.page_languages) {
            languages.push_back(language.c_str());
        }
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context, languages.data());
    }
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, shell.config.scheme.c_str(), on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, shell.config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell.config.scheme.c_str());

    if (shell.config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return context;
}

WebKitWebView* make_view(Shell& shell) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string detailed = "script-message-with-reply-received::" + std::string(webkitgtk::command_channel);
    g_signal_connect(content, detailed.c_str(), G_CALLBACK(on_command_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(webkitgtk::command_channel).c_str(), nullptr);
    const std::string bootstrap(webkitgtk::bootstrap_script);
    WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string fonts(webkitgtk::font_style_sheet);
    WebKitUserStyleSheet* style = webkit_user_style_sheet_new(fonts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Measured without a GPU (Xvfb): composited, an idle window kept a tenth of a core busy and
    // the process tree's PSS was twice that of software rendering straight into the window. The
    // page is forms and tables with nothing that needs a compositor. A window driven by WebDriver
    // keeps compositing: without it the engine never finishes a WebDriver screenshot.
    if (!shell.config.automation) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", shell.config.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    return view;
}

// The icon decoded from its PNG bytes, or null when there is none or it does not decode.
GdkPixbuf* decode_icon(std::string_view png) {
    if (png.empty()) {
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) {
        return nullptr;
    }
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon != nullptr) {
            g_object_ref(icon);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

GtkWidget* make_message(Shell& shell) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    shell.message = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(shell.message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(shell.message), 40);
    gtk_label_set_justify(GTK_LABEL(shell.message), GTK_JUSTIFY_CENTER);
    shell.reload = gtk_button_new_with_label(shell_reload_label);
    gtk_widget_set_halign(shell.reload, GTK_ALIGN_CENTER);
    g_signal_connect(shell.reload, "clicked", G_CALLBACK(on_reload_clicked), &shell);
    gtk_box_pack_start(GTK_BOX(box), shell.message, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), shell.reload, FALSE, FALSE, 0);
    return box;
}

GtkWidget* make_window(Shell& shell) {
    const ShellWindow& spec = shell.config.window;
    GtkWidget* window = gtk_application_window_new(shell.application);
    gtk_widget_set_name(window, spec.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    if (GdkPixbuf* icon = decode_icon(shell.config.icon_png); icon != nullptr) {
        gtk_window_set_default_icon(icon);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    // The hint guides a window manager; the child's size request holds the limit without one.
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(shell.view), spec.min_width, spec.min_height);
    shell.stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(shell.stack), GTK_WIDGET(shell.view), view_page);
    gtk_stack_add_named(GTK_STACK(shell.stack), make_message(shell), message_page);
    gtk_container_add(GTK_CONTAINER(window), shell.stack);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    return window;
}

}  // namespace

namespace webkitgtk {

std::string message_text(JSCValue* message) {
    if (!jsc_value_is_string(message)) {
        return "null";
    }
    char* text = jsc_value_to_string(message);
    std::string copy = text != nullptr ? std::string(text) : std::string("null");
    g_free(text);
    return copy;
}

JSCValue* result_value(JSCContext* context, std::string_view json_text) {
    // The engine copies the text into a string of its own before this returns.
    GBytes* bytes = g_bytes_new_static(json_text.data(), json_text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

void run_on_main_thread(std::function<void()> work) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
        work();
        return;
    }
    // Not g_main_context_invoke: it runs the work on the calling thread whenever that thread
    // can acquire the context, and any thread can once the event loop has stopped.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_work, new std::function<void()>(std::move(work)), delete_work);
    g_source_attach(source, main);
    g_source_unref(source);
}

}  // namespace webkitgtk

namespace {

// The first activation makes the window; a later one comes from a second launch handing over
// and brings the window forward.
void on_activate(GApplication*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) {
        gtk_window_present(GTK_WINDOW(shell.window));
        return;
    }
    if (shell.view != nullptr) {
        // The window was closed and the application is ending; nothing is made again.
        return;
    }
    shell.context = make_context(shell);
    shell.view = make_view(shell);
    shell.window = make_window(shell);
    gtk_widget_show_all(shell.window);
    load_page(shell);
    gtk_window_present(GTK_WINDOW(shell.window));
    if (shell.config.on_window_shown) {
        shell.config.on_window_shown();
    }
}

}  // namespace

std::expected<void, std::string> run_shell(const ShellConfig& config) {
    // The program name is the window's class on X11; it is the application identifier so that
    // the desktop entry's StartupWMClass, the Wayland application id and the class all agree.
    g_set_prgname(config.application_id.c_str());
    g_set_application_name(config.application_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string(shell_no_display_message));
    }

    Shell shell(config);
    shell.own_origin = config.development_url ? origin_of(config.development_url->c_str())
                                              : config.scheme + "://" + config.host;
    shell.start_uri = config.development_url.value_or(config.scheme + "://" + config.host + config.entry_path);

    // Where no session bus answers, the application registers as an instance of its own and
    // runs all the same, without handing a second launch over.
    const GApplicationFlags flags = config.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    shell.application = gtk_application_new(config.application_id.c_str(), flags);
    if (shell.application == nullptr) {
        return std::unexpected(std::string(shell_not_registered_message));
    }
    g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
    // No arguments are handed on: the client's own were read before, and the application would
    // refuse those it does not know.
    const int status = g_application_run(G_APPLICATION(shell.application), 0, nullptr);
    g_object_unref(shell.application);
    if (shell.context != nullptr) {
        g_object_unref(shell.context);
    }
    if (status != 0) {
        return std::unexpected(std::string(shell_not_registered_message));
    }
    return {};
}

}  // namespace kelo::platform

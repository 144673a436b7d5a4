/* The floor for the window benchmark: the least a WebKitGTK window of the client's size costs.
 * One GTK window with one web view, the web process sandboxed, its own website data manager
 * under DIR, and one trivial page served from a custom scheme with a Content-Security-Policy
 * header. Prints "loaded" on its standard output once the page has finished loading, then
 * idles until it is closed or signalled.
 *   bare_window DIR */
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare window</p></body></html>";

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
    (void)unused;
    GBytes *bytes = g_bytes_new_static(page, sizeof page - 1);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)(sizeof page - 1));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'self'");
    soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer unused) {
    (void)view;
    (void)unused;
    if (event == WEBKIT_LOAD_FINISHED) {
        fputs("loaded\n", stdout);
        fflush(stdout);
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: bare_window DIR\n", stderr);
        return 2;
    }
    if (!gtk_init_check(NULL, NULL)) {
        fputs("bare_window: no display\n", stderr);
        return 1;
    }
    char *data_dir = g_build_filename(argv[1], "data", NULL);
    char *cache_dir = g_build_filename(argv[1], "cache", NULL);
    WebKitWebsiteDataManager *manager =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_free(data_dir);
    g_free(cache_dir);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 940);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}

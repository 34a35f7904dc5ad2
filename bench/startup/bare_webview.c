/* Baselines for the start-up benchmark: a plain WebKitGTK window that loads a page and quits
 * as soon as the load has finished.
 *   bare_webview file:///path/index.html     files straight from disk (the engine's own loader)
 *   bare_webview --scheme /path index.html   the same files through a custom URI scheme whose
 *                                            handler reads each file whole on the main thread,
 *                                            which is the engine cost any "plk"-like scheme pays */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

static const char *site_root;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) gtk_main_quit();
}

static void on_bare_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    char *file = g_build_filename(site_root, path, NULL);
    gchar *contents = NULL;
    gsize length = 0;
    GError *error = NULL;
    if (!g_file_get_contents(file, &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
        webkit_uri_scheme_request_finish(request, stream, (gint64)length, NULL);
        g_object_unref(stream);
    }
    g_free(file);
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    const char *uri = argv[1];
    char *scheme_uri = NULL;
    if (strcmp(argv[1], "--scheme") == 0) {
        if (argc < 4) return 2;
        site_root = argv[2];
        webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", on_bare_request, NULL, NULL);
        scheme_uri = g_strconcat("bare:///", argv[3], NULL);
        uri = scheme_uri;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_main();
    gtk_widget_destroy(window);
    g_free(scheme_uri);
    return 0;
}

/*
 * Serves the embedded front end to WebKit under the app's scheme. The handler is registered once
 * per process, and own_scheme and release_scheme then only move scheme_owner. serve_scheme reads
 * that pointer at each request and answers from the current desktop's bundle, or with a not-found
 * error.
 */
#include <libsoup/soup.h>

#include <mutex>

#include "shell/gtk_host_impl.hpp"
#include "shell/startup_trace.hpp"

namespace qb::shell {

void GtkDesktop::Impl::serve_scheme(WebKitURISchemeRequest* req, gpointer) {
  Impl* impl = scheme_owner.load();
  if (!impl) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no application");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (path == "/") path = "/index.html";
  // Marks the first request that finds a desktop; later ones in the process skip it.
  if (static bool first = true; first) {
    first = false;
    startup_mark("page-request");
  }
  std::optional<std::string> body;
  if (impl->opts.frontend) body = impl->opts.frontend->read(path);
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  // Copies the bytes, because body is gone once this returns while WebKit may still be reading the
  // stream.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  std::string type(assets::content_type(path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", impl->opts.config.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Keeps the browser from guessing another type, so a script or style sheet depends on
  // content_type being right.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkDesktop::Impl::own_scheme() {
  std::string scheme(kAppScheme);
  static std::once_flag registered;
  // The handler gets no user data: it outlives the desktop that registered it, so it must look up
  // the owner each time.
  std::call_once(registered, [&] {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Impl::serve_scheme, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  });
  scheme_owner = this;
}

void GtkDesktop::Impl::release_scheme() {
  Impl* self = this;
  // Clears the owner only if it is still this desktop: when B has taken over before A releases, B
  // stays. self is a local because a failed exchange overwrites it.
  scheme_owner.compare_exchange_strong(self, nullptr);
}

}  // namespace qb::shell

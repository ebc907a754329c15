#include <libsoup/soup.h>

#include <string>

#include "assets.hpp"
#include "platform/file_scope.hpp"
#include "shell/gtk/gtk_parts.hpp"

namespace narrafon::shell {
namespace {

struct Answer {
  int status = 200;
  std::string content_type;
  GInputStream* body = nullptr;  // owned; nullptr for an empty body
  gint64 length = 0;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
};

void finish(WebKitURISchemeRequest* request, Answer answer) {
  if (!answer.body) answer.body = g_memory_input_stream_new();
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(answer.body, answer.length);
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  if (!answer.content_type.empty()) {
    // WebKit takes this as the bare MIME type: with parameters attached a
    // style sheet is not recognised as text/css. The full value, charset
    // included, goes into the headers.
    std::string mime = answer.content_type.substr(0, answer.content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    soup_message_headers_replace(answer.headers, "Content-Type", answer.content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, answer.headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(answer.body);
}

Answer empty(int status) {
  Answer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  return a;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  auto path = page_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) return finish(request, empty(404));
  const Asset& asset = page_asset(*path);
  Answer a;
  a.content_type = std::string(asset.mime);
  // The embedded bytes live as long as the program: no copy.
  a.body = g_memory_input_stream_new_from_data(asset.data.data(),
                                               static_cast<gssize>(asset.data.size()), nullptr);
  a.length = static_cast<gint64>(asset.data.size());
  static const std::string csp = page_csp(kFileOrigin);
  soup_message_headers_append(a.headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(a.headers, "X-Content-Type-Options", "nosniff");
  finish(request, std::move(a));
}

// A piece of a file: everything from `first` to the end streams from the
// file itself; a shorter range (the player seeking) is read into memory.
GInputStream* open_range(const std::filesystem::path& path, std::uint64_t first,
                         std::uint64_t last, std::uint64_t size) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!in) return nullptr;
  if (first > 0 &&
      !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(first), G_SEEK_SET, nullptr, nullptr)) {
    g_object_unref(in);
    return nullptr;
  }
  if (last + 1 == size) return G_INPUT_STREAM(in);
  gsize count = static_cast<gsize>(last - first + 1);
  GBytes* bytes = g_input_stream_read_bytes(G_INPUT_STREAM(in), count, nullptr, nullptr);
  g_object_unref(in);
  if (!bytes) return nullptr;
  if (g_bytes_get_size(bytes) != count) {
    g_bytes_unref(bytes);
    return nullptr;
  }
  GInputStream* out = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return out;
}

// The page (origin narrafon://app) may fetch() these as well as play them,
// and should see why a file was refused.
Answer file_answer(int status) {
  Answer a = empty(status);
  soup_message_headers_append(a.headers, "Access-Control-Allow-Origin",
                              std::string(kAppOrigin).c_str());
  soup_message_headers_append(a.headers, "Access-Control-Expose-Headers",
                              "Content-Range, Accept-Ranges, Content-Length");
  soup_message_headers_append(a.headers, "Cache-Control", "no-store");
  soup_message_headers_append(a.headers, "X-Content-Type-Options", "nosniff");
  // Should a working folder ever hold a page, it could not run as one.
  soup_message_headers_append(a.headers, "Content-Security-Policy", kLocalFilePolicy);
  return a;
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  auto requested = file_url_path(webkit_uri_scheme_request_get_uri(request));
  if (!requested) return finish(request, file_answer(404));
  ScopedFile file = resolve_scoped_file(*requested);
  if (file.status != 200) return finish(request, file_answer(file.status));

  const char* range_header = nullptr;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    range_header = soup_message_headers_get_one(h, "Range");
  bool unsatisfiable = false;
  std::optional<ByteRange> range;
  if (range_header) range = parse_range(range_header, file.size, unsatisfiable);

  Answer a = file_answer(200);
  soup_message_headers_append(a.headers, "Accept-Ranges", "bytes");
  if (unsatisfiable) {
    a.status = 416;
    std::string cr = "bytes */" + std::to_string(file.size);
    soup_message_headers_append(a.headers, "Content-Range", cr.c_str());
    return finish(request, std::move(a));
  }
  std::uint64_t first = range ? range->first : 0;
  std::uint64_t last = range ? range->last : (file.size ? file.size - 1 : 0);
  a.content_type = file.mime;
  if (file.size == 0) return finish(request, std::move(a));
  a.body = open_range(file.path, first, last, file.size);
  if (!a.body) {
    soup_message_headers_unref(a.headers);
    return finish(request, file_answer(404));
  }
  a.length = static_cast<gint64>(last - first + 1);
  if (range) {
    a.status = 206;
    std::string cr = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(file.size);
    soup_message_headers_append(a.headers, "Content-Range", cr.c_str());
  }
  finish(request, std::move(a));
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kPageScheme, kFileScheme}) {
    std::string name(scheme);
    // Without CORS-enabled, WebKit skips a custom scheme's handler for
    // top-level loads; secure lets the page use storage and media freely.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(),
                                         serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kFileScheme).c_str(),
                                         serve_file, nullptr, nullptr);
}

}  // namespace narrafon::shell

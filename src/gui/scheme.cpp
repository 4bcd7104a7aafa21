/*
 * Serves the embedded front end to the web view over the program's own URI scheme. Once
 * register_app_scheme has tied on_request to a context, a request's path is unescaped and looked
 * up, the asset found is decompressed whole, and the bytes go to WebKit as a memory stream. A
 * missing or damaged asset ends the request through fail instead. Decompressed bodies are not
 * kept, so a repeated request does the work again.
 */
#include "gui/scheme.hpp"

#include <brotli/decode.h>

#include "lib/debug_log.hpp"
#include "platform/assets.hpp"
#include "gui/embedded_assets.hpp"
#include "gui/gui_app.hpp"

namespace qd {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data.data();
  size_t avail_in = data.size();
  BrotliDecoderResult r;
  // Each pass empties at most 16384 bytes into out: a 40000-byte asset takes three, of 16384,
  // 16384 and 7232.
  do {
    uint8_t buf[16384];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // All input was given at the start, so a decoder still asking for more has a truncated stream,
  // which counts as damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

namespace {

void fail(WebKitURISchemeRequest* req, const char* why) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

void on_request(WebKitURISchemeRequest* req, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  char* path = g_uri_unescape_string(raw_path ? raw_path : "", nullptr);
  // An invalid escape makes the unescaped path null; it is then looked up as the empty path.
  auto hit = resolve_asset(embedded_assets(), path ? path : "");
  g_free(path);
  if (!hit) return fail(req, "no such asset");
  auto body = brotli_decompress({hit->asset->data, hit->asset->size});
  if (!body) {
    debug_log("assets: damaged entry " + std::string(hit->asset->path));
    return fail(req, "damaged asset");
  }
  gsize len = body->size();
  // The GBytes borrows this string's buffer without copying, so the string lives on the heap until
  // the last reference to the bytes deletes it.
  auto* text = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), len, [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  std::string mime(hit->mime);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
}

}  // namespace qd

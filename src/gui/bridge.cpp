#include "gui/bridge.hpp"

#include <sys/random.h>

#include <memory>
#include <optional>

#include "lib/debug_log.hpp"
#include "lib/json_text.hpp"
#include "lib/runtime.hpp"
#include "platform/page_event.hpp"
#include "platform/page_request.hpp"

namespace qd {

namespace {

constexpr const char* kHandlerName = "quordesk";

// The top frame's bridge. The token stays in this closure, so frames of other origins
// (message bodies) that reach the message handler cannot make calls. The arguments travel as
// JSON text written here: a value JSON cannot carry (a cycle, text cut inside a character)
// is an argument error in the page, and the web process never serialises a deep structure.
constexpr const char* kBridgeScript = R"JS((() => {
  const token = '@TOKEN@';
  const port = window.webkit.messageHandlers.quordesk;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const checked = (key, value) => {
    if (loneSurrogate.test(key) || (typeof value === 'string' && loneSurrogate.test(value)))
      throw new Error('text with a lone surrogate (a character cut in half)');
    return value;
  };
  const listeners = new Map();
  let nextId = 1;
  const bridge = {
    invoke(cmd, args) {
      const name = String(cmd);
      let text;
      try {
        text = stringify(args === undefined ? {} : args, checked);
      } catch (e) {
        const why = e && typeof e.message === 'string' ? e.message : String(e);
        return Promise.reject('invalid args for command `' + name + '`: ' + why);
      }
      let sent;
      try {
        sent = port.postMessage({ token, cmd: name, args: text === undefined ? 'null' : text });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return sent.then((text) => {
        const r = typeof text === 'string' ? parse(text) : text;
        if (r && Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
        return r ? r.ok : null;
      });
    },
    listen(event, handler) {
      const id = nextId++;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Map()));
      set.set(id, handler);
      return Promise.resolve(() => {
        set.delete(id);
      });
    },
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const h of Array.from(set.values())) {
      try {
        h(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__QUORDESK__', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__QUORDESK_EMIT__', { value: emit });
})();)JS";

std::string random_token() {
  unsigned char raw[24];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : raw) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

std::string to_js_literal(const OJson& j) {
  return j.dump(-1, ' ', true, OJson::error_handler_t::replace);
}

// Owns one pending reply until the answer arrives on the main thread.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
};

// The answer crosses to the page as JSON text, parsed there: WebKit's copy of a value between
// its processes rebuilt a long list object by object, holding the page for seconds.
void send_reply_text(PendingReply& p, const std::string& text) {
  JSCValue* v = jsc_value_new_string(p.ctx, text.c_str());
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
}

void send_reply(PendingReply& p, const OJson& body) {
  send_reply_text(p, to_js_literal(body));
}

// The answer written around its value as it stands: a long list is not copied into a
// wrapping document first.
void send_answer(PendingReply& p, const ipc::Answer& a) {
  if (a.ok) {
    std::string text = "{\"ok\":";
    append_json(text, a.value, true);
    text += '}';
    send_reply_text(p, text);
  } else {
    send_reply(p, OJson{{"err", a.error}});
  }
}

// A property of the posted message when it is text; none otherwise.
std::optional<std::string> text_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    if (s) out = std::string(s);
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& uri) {
  return uri ? std::optional<std::string_view>(*uri) : std::nullopt;
}

// Runs an accepted request; its answer comes back on the main thread.
void dispatch(GuiApp& g, const std::shared_ptr<PendingReply>& pending, Result<PageRequest> req) {
  if (!req) {
    send_reply(*pending, OJson{{"err", req.error().text}});
    return;
  }
  std::string name = std::move(req->cmd);
  nlohmann::json args = std::move(req->args);

  rt::MainExecutor* main = &g.executor;
  QuietTrim* trim = &g.trim;
  ipc::ReplySink sink = [pending, main, trim](ipc::Answer a) {
    main->post([pending, trim, a = std::move(a)] {
      send_answer(*pending, a);
      trim->work_done();
    });
  };
  if (!g.dispatcher || !g.dispatcher->invoke_handler(name, ipc::Payload(std::move(args)), sink)) {
    send_reply(*pending, OJson{{"err", ipc::not_found_text(name)}});
  }
}

// Argument texts from this size on (a staged attachment runs to megabytes) are checked and
// parsed on the run time: the window's thread would stall for the whole parse. The command
// itself still starts on the main thread, after the parse.
constexpr std::size_t kArgsParsedOffWindow = 256 * 1024;

rt::Task<void> accept_off_window(GuiApp& g, std::string token, PageMessage msg,
                                 std::optional<std::string> uri,
                                 std::shared_ptr<PendingReply> pending) {
  auto req = std::make_shared<Result<PageRequest>>(accept_page_request(msg, token, view_of(uri)));
  // The reply's last reference must drop on the main thread (it holds page objects), so the
  // task hands its own over.
  g.executor.post(
      [&g, pending = std::move(pending), req]() mutable { dispatch(g, pending, std::move(*req)); });
  co_return;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& g = *static_cast<GuiApp*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  PageMessage msg;
  if (jsc_value_is_object(value)) {
    msg.token = text_property(value, "token");
    msg.cmd = text_property(value, "cmd");
    msg.args = text_property(value, "args");
  }
  // WebKit does not say which frame posted the message: the view's address and the token,
  // which only the top frame's script holds, stand for it.
  const char* uri_text = g.view ? webkit_web_view_get_uri(g.view) : nullptr;
  std::optional<std::string> uri = uri_text ? std::optional<std::string>(uri_text) : std::nullopt;
  if (msg.args && msg.args->size() >= kArgsParsedOffWindow) {
    rt::spawn(
        accept_off_window(g, g.bridge_token, std::move(msg), std::move(uri), std::move(pending)));
    return TRUE;
  }
  dispatch(g, pending, accept_page_request(msg, g.bridge_token, view_of(uri)));
  return TRUE;
}

}  // namespace

void install_bridge(GuiApp& g, WebKitUserContentManager* ucm) {
  g.bridge_token = random_token();
  std::string script = kBridgeScript;
  script.replace(script.find("@TOKEN@"), 7, g.bridge_token);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(ucm,
                   (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), &g);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                         nullptr);
}

void emit_to_page(GuiApp& g, const std::string& event, const OJson& payload) {
  if (!g.view) return;
  std::string js = page_event_script(event, payload);
  webkit_web_view_evaluate_javascript(g.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace qd

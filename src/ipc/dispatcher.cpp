/*
 * Routes a page request by its name to the body bound for it and turns the outcome into one
 * Answer. The constructor fills a list of bindings laid out like the command table, before any
 * request can be handled. A request then looks up its name; a synchronous command runs on the
 * caller's thread, with the store locked if its table line asks for that, and an asynchronous one
 * runs in a spawned task. On both paths the arguments are decoded before the body starts, and
 * errors become failure texts.
 */
#include "ipc/dispatcher.hpp"

#include <source_location>

#include "ipc/arg_readers.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/command_args.hpp"
#include "ipc/command_table.hpp"
#include "lib/panic.hpp"
#include "lib/unicode_text.hpp"

namespace qd::ipc {

// This name matched no command and can be any text, so it goes through echoed_value with a code
// point limit; the other texts below carry names already found in the table.
std::string not_found_text(const std::string& name) {
  return "Command " + echoed_value(name, kEchoedNameCodePoints) + " not found";
}

namespace {

std::string not_implemented_text(std::string_view name) {
  return "not implemented yet: " + std::string(name);
}

// What the page sees when a body ended in an unexpected exception (details are in the log).
std::string unexpected_failure_text(std::string_view name) {
  return "command " + std::string(name) + " failed unexpectedly";
}

Answer to_answer(Result<OJson> r) {
  if (r) return Answer::success(std::move(r).value());
  return Answer::failure(app_error_display(r.error()));
}

// The handles the table line declares, then the arguments: by the bound struct, or (for a
// command without a body) by the table line.
Result<std::any> decode_args(const CommandDecl& cmd, const Binding& b, const Payload& payload,
                             const App& app) {
  QD_TRY(check_table_args(cmd, payload, app, !b.decode));
  if (!b.decode) return std::any();
  return b.decode(cmd.name, payload);
}

// Decodes, then runs the body on the run time; answers exactly once, also when the body
// throws.
rt::Task<void> run_async(const CommandDecl* cmd, Binding binding, App* app, std::string name,
                         Payload payload, ReplySink reply) {
  // The branches only fill `answer`, and the one reply after the try block sends it. The task may
  // outlive the call that spawned it, so the name, payload, binding and reply are its own; `cmd`
  // and `app` are plain pointers and must outlive it.
  Answer answer;
  try {
    auto args = decode_args(*cmd, binding, payload, *app);
    if (!args) {
      answer = Answer::failure(app_error_display(args.error()));
    } else if (!binding.async) {
      // Reached only once the arguments have passed, so a wrong argument is reported ahead of a
      // missing body.
      answer = Answer::failure(not_implemented_text(name));
    } else {
      Invocation inv;
      inv.name = name;
      inv.args = std::move(args).value();
      inv.app = app;
      answer = to_answer(co_await binding.async(inv));
    }
  } catch (...) {
    log_panic(std::current_exception(), std::source_location::current());
    answer = Answer::failure(unexpected_failure_text(name));
  }
  // Kept outside the try block, so an exception from the reply itself cannot lead to a second
  // answer.
  reply(std::move(answer));
}

}  // namespace

struct Dispatcher::Impl final : BodyRegistry {
  App& app;
  std::vector<Binding> bindings;  // by table position; an empty one has no body yet

  explicit Impl(App& a) : app(a), bindings(command_table().size()) {}

  // A mismatch with the table is a programming mistake and panics at binding time instead of
  // failing on a request. Binding a name again overwrites the earlier body.
  void bind(std::string_view name, CommandKind kind, Binding b) override {
    const auto i = find_command(name);
    if (i < 0) panic("body bound to an unknown command: " + std::string(name));
    if (command_table()[static_cast<std::size_t>(i)].kind != kind)
      panic("body bound with the wrong kind: " + std::string(name));
    bindings[static_cast<std::size_t>(i)] = std::move(b);
  }

  Answer run_sync(const CommandDecl& cmd, const std::string& name, const Payload& payload) {
    // The position is found by pointer distance, so `cmd` must refer to the element inside
    // command_table(), not to a copy; the fourth entry gives 3.
    const Binding& b = bindings[static_cast<std::size_t>(&cmd - command_table().data())];
    // Decoded before the lock is taken, so a request with bad arguments fails without waiting for
    // the store.
    auto args = decode_args(cmd, b, payload, app);
    if (!args) return Answer::failure(app_error_display(args.error()));
    try {
      // The invocation lives inside the try so that a guard unwinding through an
      // exception poisons the store.
      Invocation inv;
      inv.name = name;
      inv.args = std::move(args).value();
      inv.app = &app;
      if (cmd.uses_store()) {
        auto db = app.db();
        if (!db) return Answer::failure(state_not_managed_text(cmd.name));
        auto guard = db->lock();
        if (!guard) return Answer::failure(app_error_display(guard.error()));
        // The invocation owns the guard from here, so an early return releases the store as well.
        inv.guard.emplace(std::move(guard).value());
      }
      if (!b.sync) return Answer::failure(not_implemented_text(name));
      Result<OJson> r = b.sync(inv);
      inv.unlock();
      return to_answer(std::move(r));
    } catch (...) {
      log_panic(std::current_exception(), std::source_location::current());
      return Answer::failure(unexpected_failure_text(name));
    }
  }
};

Dispatcher::Dispatcher(App& app) : Dispatcher(app, nullptr) {}

Dispatcher::Dispatcher(App& app, const std::function<void(BodyRegistry&)>& more)
    : impl_(std::make_unique<Impl>(app)) {
  // The areas' bodies come first, so that `more` can overwrite them.
  bind_all_bodies(*impl_);
  if (more) more(*impl_);
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke_handler(const std::string& name, Payload payload, ReplySink reply) {
  const auto i = find_command(name);
  if (i < 0) return false;
  const CommandDecl& cmd = command_table()[static_cast<std::size_t>(i)];
  if (cmd.kind == CommandKind::Sync) {
    // run_sync has returned by now and its invocation is gone, so the reply runs without the store
    // lock.
    reply(impl_->run_sync(cmd, name, payload));
    return true;
  }
  rt::spawn(run_async(&cmd, impl_->bindings[static_cast<std::size_t>(i)], &impl_->app, name,
                      std::move(payload), std::move(reply)));
  return true;
}

std::vector<std::string> Dispatcher::unimplemented_names() const {
  std::vector<std::string> out;
  const auto& t = command_table();
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Binding& b = impl_->bindings[i];
    if (!b.sync && !b.async) out.emplace_back(t[i].name);
  }
  return out;
}

}  // namespace qd::ipc

#pragma once
// Each area binds the bodies of its commands; names without a body answer
// "not implemented yet: {name}".
#include "ipc/command_args.hpp"

namespace qd::ipc {

void bind_all_bodies(BodyRegistry& r);

void bind_app_commands(BodyRegistry& r);      // ping, settings, autostart, notify, ...
void bind_account_commands(BodyRegistry& r);  // accounts and signatures
void bind_link_commands(BodyRegistry& r);     // credential-store status and disconnects
void bind_message_commands(BodyRegistry& r);  // message lists, search, spam counts
void bind_library_commands(BodyRegistry& r);  // pinned files and templates
void bind_draft_commands(BodyRegistry& r);    // drafts and outbox

}  // namespace qd::ipc

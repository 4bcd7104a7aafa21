#pragma once
// Bodies, attachments and attachment text: bound with the fetch and PDF reader to use, so
// tests and tools can hand in their own.
#include "ipc/command_args.hpp"
#include "mail/content/message_content.hpp"

namespace qd::ipc {

// The program's own executable in its extraction mode, with the default limits.
PdfExtractor default_pdf_extractor();

// An empty `fetch` stands for the IMAP fetch with the invoking program's credential store.
// An empty `fetch` stands for the IMAP fetch with the invoking program's credential store.
void bind_content_commands_with(BodyRegistry& r, FetchRawMessage fetch, PdfExtractor pdf);

}  // namespace qd::ipc

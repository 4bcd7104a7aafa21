#pragma once
// Notebooks and notes of the user's Joplin, through its Web Clipper service: listings read
// page by page up to a cap, one note with its body, and notes created and updated. Nothing
// is kept locally; every call reads the token and port afresh.
#include <optional>
#include <string>
#include <vector>

#include "integrations/joplin/joplin_answers.hpp"
#include "integrations/joplin/joplin_connection.hpp"

namespace qd {

// Pages read at most: 50 of notebooks, 30 of 100 notes (3,000 notes).
inline constexpr int kJoplinFolderPages = 50;
inline constexpr int kJoplinNotePages = 30;
inline constexpr int kJoplinNotesPerPage = 100;

// Every notebook, in the service's order. A listing stops at the first page without
// `has_more` true; an error on any page fails the whole listing, a refusal by the service
// (not 2xx) as "Joplin couldn't list the notebooks ({status})" (or "the notes"), an entry
// without an id as "Joplin's list of the notebooks holds an entry without an id".
rt::Task<Result<std::vector<JoplinFolder>>> joplin_list_folders(JoplinContext ctx);

// The notes of one notebook (all notes when `folder_id` is none, empty or blank), newest
// change first, without their bodies.
rt::Task<Result<std::vector<JoplinNote>>> joplin_notes(JoplinContext ctx,
                                                       std::optional<std::string> folder_id);

// One note with its body; a refusal by the service (not 2xx) is "Joplin couldn't open the
// note ({status})", an answer without an id (or a blank one) "Joplin's answer to opening the
// note has no id".
rt::Task<Result<JoplinNote>> joplin_note(JoplinContext ctx, std::string id);

// Creates a note in `parent_id`, or without one (none, empty or blank) in the first notebook
// listed (in none when there are no notebooks), and answers its id; an answer without one,
// or with a blank one, is an error. A refusal
// is "Joplin couldn't save the note ({status})" and so is one of joplin_update_note, which
// replaces title and body only.
rt::Task<Result<std::string>> joplin_create_note(JoplinContext ctx, std::string title,
                                                 std::string body,
                                                 std::optional<std::string> parent_id);
rt::Task<Result<void>> joplin_update_note(JoplinContext ctx, std::string id, std::string title,
                                          std::string body);

}  // namespace qd

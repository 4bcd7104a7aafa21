/*
 * Holds fixed message texts as inline constants, so the source files that include them share one
 * definition.
 */
#pragma once
// The sentences the outreach commands answer the user with.

namespace qd {

// Adjacent literals join with nothing between them, so the space before a closing quote keeps the
// words apart.
inline constexpr const char* kNoOutreachIdentity =
    "Choose the inbox your outreach sends from before starting a sequence — Outreach → Leads → "
    "Your outreach identity.";
inline constexpr const char* kCannotSchedule =
    "Couldn't schedule this sequence — please re-open it and try again.";
inline constexpr const char* kUnknownSequenceStatus = "Unknown sequence status.";
inline constexpr const char* kSequenceGone = "That sequence no longer exists.";
inline constexpr const char* kSequenceBounced =
    "That address bounced — the mailbox doesn't exist. Resuming would send to a dead inbox and "
    "cost you sending reputation. Fix the address on the lead first.";
inline constexpr const char* kSequenceFinished = "That sequence already finished every touch.";
// save_pathway answers with this for a blank key as well as a blank label.
inline constexpr const char* kPathwayNeedsName = "A pathway needs a name.";

}  // namespace qd

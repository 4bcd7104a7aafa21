/*
 * Builds, on first use, the one list that pairs event names with the payload records they may
 * carry; it holds pointers to shape functions, so the list itself computes no shape.
 */
#include "ipc/event_list.hpp"

#include "mail/sync/sync_events.hpp"
#include "outreach/outreach_runner.hpp"
#include "worker/background_worker.hpp"

namespace qd::ipc {

const std::vector<EventDecl>& event_list() {
  using rec::shape_of;
  static const std::vector<EventDecl> events{
      {kNewMailEvent, {&shape_of<NewMailNotice>}},
      {kInboxUpdatedEvent, {&shape_of<InboxUpdate>}},
      {kOutboxUpdatedEvent, {}},
      {kSequencesUpdatedEvent, {}},
      {kDeepSyncProgressEvent, {&shape_of<DeepSyncStep>, &shape_of<DeepSyncDone>}},
      {kSearchProgressEvent, {&shape_of<SearchProgress>, &shape_of<SearchDone>}},
      {kSearchHitsEvent, {&shape_of<SearchHits>}},
  };
  return events;
}

}  // namespace qd::ipc

/*
 * Tells automated senders by searching the local part of an address for fixed marker words.
 */
#include "people/sender_kind.hpp"

#include <array>

namespace qd {

namespace {

// Markers match anywhere in the local part, so "promo" also catches "promotions" and
// "shop-promo1". A short marker added here can therefore catch people whose names happen to
// contain it.
constexpr std::array<std::string_view, 28> kAutomatedMarkers = {
    "noreply",      "no-reply",      "no_reply",      "donotreply", "do-not-reply", "not-monitored",
    "notification", "notifications", "mailer-daemon", "postmaster", "bounce",       "mailer",
    "newsletter",   "newsletters",   "marketing",     "updates",    "digest",       "campaign",
    "campaigns",    "mailchimp",     "sendgrid",      "sendinblue", "mailings",     "mailing",
    "promotions",   "promo",         "unsubscribe",   "no.reply"};

}  // namespace

std::string_view local_part(std::string_view address) {
  return address.substr(0, address.find('@'));
}

bool is_automated_sender(std::string_view address) {
  const std::string_view local = local_part(address);
  for (std::string_view marker : kAutomatedMarkers)
    if (local.find(marker) != std::string_view::npos) return true;
  return false;
}

}  // namespace qd

#include "platform/endpoints.hpp"

namespace qd {

// The values come from CMake cache variables of the same names.
Endpoints built_in_endpoints() {
  Endpoints e;
  e.update_url = QD_UPDATE_ENDPOINT;
  e.update_public_key = QD_UPDATE_PUBLIC_KEY;
  e.support_origin = QD_SUPPORT_ORIGIN;
  e.app_origin = QD_APP_ORIGIN;
  e.gcal_client_id = QD_GCAL_CLIENT_ID;
  e.gcal_client_secret = QD_GCAL_CLIENT_SECRET;
  return e;
}

}  // namespace qd

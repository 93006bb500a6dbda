#pragma once

#include "sim/fake_catalog.h"

namespace varnelo::sim {

// The classic service's answers: GET with the key and the fields as query parameters, a
// `status` member in every reply, refusals as REQUEST_DENIED (with the HTTP status the catalog
// says).
Reply classic_search(const FakeCatalog& catalog, const RecordedRequest& req);
Reply classic_details(const FakeCatalog& catalog, const RecordedRequest& req);
// The body the classic service sends with an error status at `endpoint`.
Reply classic_injected_error(Endpoint endpoint, int status);
// The SKU a classic request is billed at, given its reply; empty when not billed (refused,
// invalid, over the quota, or an error status).
std::string classic_billed_sku(Endpoint endpoint, const Reply& reply);

}  // namespace varnelo::sim

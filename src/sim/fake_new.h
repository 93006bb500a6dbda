#pragma once

#include <string>

#include "sim/fake_catalog.h"

namespace varnelo::sim {

// The answers of Places API (New): key and field mask in headers, places in the new form
// masked as asked, refusals as an `error` object with the HTTP status.
Reply new_search(const FakeCatalog& catalog, const RecordedRequest& req);
Reply new_details(const FakeCatalog& catalog, const RecordedRequest& req, const std::string& id);
// The error body the new service sends with `status`.
Reply new_injected_error(int status);
// The SKU a request to the new service is billed at, given the reply it got: the highest tier
// among the fields of its mask; empty when not billed.
std::string new_billed_sku(Endpoint endpoint, const RecordedRequest& req, const Reply& reply);

}  // namespace varnelo::sim

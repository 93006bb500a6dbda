// The line a reply of an error status gives, as the Places client and the zone lookup log it.
#include <gtest/gtest.h>

#include <string>

#include "http/http_status.h"

namespace varnelo {
namespace {

TEST(HttpStatusTest, NamesTheKindTheReasonAndTheAddress) {
    struct Case {
        long status;
        std::string line;
    };
    const std::string url = "http://127.0.0.1:8089/maps/api/place/textsearch/json?query=x";
    for (const auto& c : {
             Case{400, "400 Client Error: Bad Request for url: " + url},
             Case{403, "403 Client Error: Forbidden for url: " + url},
             Case{429, "429 Client Error: Too Many Requests for url: " + url},
             Case{499, "499 Client Error: for url: " + url},
             Case{500, "500 Server Error: Internal Server Error for url: " + url},
             Case{504, "504 Server Error: Gateway Timeout for url: " + url},
             Case{599, "599 Server Error: for url: " + url},
         }) {
        EXPECT_EQ(http_status_description(c.status, url), c.line) << c.status;
    }
}

}  // namespace
}  // namespace varnelo

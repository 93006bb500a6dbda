#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/api_key_holder.h"
#include "common/settings_store.h"
#include "http/http_client.h"
#include "places/places_client.h"
#include "sim/fake_places_service.h"
#include "support/test_support.h"

namespace varnelo::testing {

inline constexpr const char* TEST_KEY = "AIzaSyTEST-key_0123456789abcdefghijk";

// A Places client pointed at a fake service on 127.0.0.1, with everything it reports captured.
class PlacesFixture : public ::testing::Test {
  protected:
    void SetUp() override { api_key.set(std::string(TEST_KEY)); }

    PlacesClient& client() {
        if (!client_) {
            if (fake.port() == 0) {
                EXPECT_TRUE(fake.start());
            }
            client_ = std::make_unique<PlacesClient>(http, log, log, sleeper, settings, api_key,
                                                     PlacesEndpoints::at(fake.base_url()));
            // Generous, so that a build slowed down by a sanitizer never turns a reply into a
            // time-out; the time-out cases set their own.
            client_->set_timeout(30.0);
        }
        return *client_;
    }

    // `n` places named "Lugar i" with identifiers "p<i>", starting at `first`.
    std::vector<std::string> add_places(int first, int n) {
        std::vector<std::string> ids;
        for (int i = first; i < first + n; ++i) {
            const std::string id = "p" + std::to_string(i);
            fake.add_place({{"place_id", id}, {"name", "Lugar " + std::to_string(i)}});
            ids.push_back(id);
        }
        return ids;
    }

    void expect_key_not_logged() const {
        EXPECT_EQ(log.joined().find(TEST_KEY), std::string::npos) << log.joined();
    }

    sim::FakePlacesService fake;
    HttpClient http;
    CaptureLog log;
    RecordingSleeper sleeper;
    SettingsStore settings;
    ApiKeyHolder api_key;

  private:
    std::unique_ptr<PlacesClient> client_;
};

}  // namespace varnelo::testing

// varnelo-cli copied into a folder of its own and run against the stand-in's city, with the
// stand-in's address and a key in its environment.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/area_city.h"
#include "sim/fake_places_service.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace varnelo::testing {

class CliCityFixture : public ::testing::Test {
  protected:
    CliCityFixture(std::string key, int places) : key_(std::move(key)), places_(places) {}

    // Whatever a test loads into the stand-in before this stays beside the city.
    void SetUp() override {
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(work_);
        exe_ = copy_program("varnelo-cli", bin_);
        city_ = sim::area_city({.places = places_});
        sim::load_area_city(service_, city_);
        ASSERT_TRUE(service_.start());
        environment_ = child_environment({
            {"VARNELO_PLACES_BASE_URL", service_.base_url()},
            {"GOOGLE_PLACES_API_KEY", key_},
        });
    }

    ChildProcess::Result cli(std::vector<std::string> args) {
        args.insert(args.begin(), "run");
        return run_program(exe_, args, environment_, work_, {});
    }

    TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
    std::filesystem::path exe_;
    std::filesystem::path work_ = dir_ / "work";
    sim::FakePlacesService service_;
    sim::AreaCity city_;
    std::map<std::string, std::string> environment_;

  private:
    std::string key_;
    int places_;
};

}  // namespace varnelo::testing

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "data/business_data.h"
#include "places/places_protocol.h"

namespace varnelo {

// The billing tier of a request. Places API (New) bills a request at the highest tier among the
// fields its mask asks for; the classic service bills each call at one flat rate.
enum class PlacesSku { ids_only, essentials, pro, enterprise, enterprise_atmosphere, legacy };

// Google Maps Platform's price list for the Places services, pay-as-you-go, first volume tier, in
// force since 2025-03-01 (checked 2026-12). Prices are USD per 1000 requests. The classic
// service's extra data SKUs (Contact, Atmosphere) are left out: their current prices are not
// published.
struct SkuPrice {
    PlacesService service;
    PlacesCall call;
    PlacesSku sku;
    std::string_view name;  // the SKU as the price list and the billing report name it
    double usd_per_1000;
    long free_per_month;  // -1: unlimited; 0: none
};
inline constexpr SkuPrice PLACES_PRICES[] = {
    {PlacesService::places_new, PlacesCall::search, PlacesSku::ids_only,
     "Text Search Essentials (IDs Only)", 0.0, -1},
    {PlacesService::places_new, PlacesCall::search, PlacesSku::pro, "Text Search Pro", 32.0, 5000},
    {PlacesService::places_new, PlacesCall::search, PlacesSku::enterprise, "Text Search Enterprise",
     35.0, 1000},
    {PlacesService::places_new, PlacesCall::search, PlacesSku::enterprise_atmosphere,
     "Text Search Enterprise + Atmosphere", 40.0, 1000},
    {PlacesService::places_new, PlacesCall::details, PlacesSku::ids_only,
     "Place Details Essentials (IDs Only)", 0.0, -1},
    {PlacesService::places_new, PlacesCall::details, PlacesSku::essentials,
     "Place Details Essentials", 5.0, 10000},
    {PlacesService::places_new, PlacesCall::details, PlacesSku::pro, "Place Details Pro", 17.0,
     5000},
    {PlacesService::places_new, PlacesCall::details, PlacesSku::enterprise,
     "Place Details Enterprise", 20.0, 1000},
    {PlacesService::places_new, PlacesCall::details, PlacesSku::enterprise_atmosphere,
     "Place Details Enterprise + Atmosphere", 25.0, 1000},
    {PlacesService::legacy, PlacesCall::search, PlacesSku::legacy, "Text Search (Legacy)", 32.0, 0},
    {PlacesService::legacy, PlacesCall::details, PlacesSku::legacy, "Place Details (Legacy)", 17.0,
     0},
};

// The price list's entry, or nothing when the service bills no such SKU for that call (Text
// Search (New) has no plain Essentials tier).
const SkuPrice* find_price(PlacesService service, PlacesCall call, PlacesSku sku);
const SkuPrice* find_price(std::string_view name);

// The price in dollars of one request; a SKU the call lacks is billed at the next tier up.
double sku_price(PlacesService service, PlacesCall call, PlacesSku sku);

// What a budget leaves: before each billable request the run asks whether its price still fits.
class CostBudget {
  public:
    CostBudget() = default;
    explicit CostBudget(std::optional<double> limit) : limit_(limit) {}

    // True when a request of `price` keeps the spending within the limit. Once one does not,
    // the budget stays reached.
    bool admits(double price);
    // A billable request about to be sent: false when it does not fit (as admits). Otherwise its
    // price is spent from now on, whatever becomes of the request, and the listener hears of it
    // before the request goes out: a run killed while it waits for the answer still counts it.
    bool reserve(double price);
    // The latest reserved request was answered without being billed (an error, a refusal): the
    // spending is what it was before it.
    void give_back();
    // Adds spending already billed (a zone lookup, the run this one continues) and tells the
    // listener of a price above zero.
    void spend(double price) {
        spent_ += price;
        if (before_reserve_) {
            *before_reserve_ += price;
        }
        if (price > 0.0 && listener_) {
            listener_(price, false);
        }
    }
    // Told of each price spent: `sending` when it is a request's about to be sent (the run
    // journals it there).
    void set_listener(std::function<void(double price, bool sending)> listener) {
        listener_ = std::move(listener);
    }

    std::optional<double> limit() const { return limit_; }
    double spent() const { return spent_; }
    bool reached() const { return reached_; }

  private:
    std::optional<double> limit_;
    double spent_ = 0.0;
    std::optional<double> before_reserve_;  // the spending before the latest reservation
    bool reached_ = false;
    std::function<void(double, bool)> listener_;
};

// "💰 Presupuesto alcanzado: $X de $Y", X spent and Y the limit, with three decimals as the
// usage line.
std::string budget_reached_line(double spent, double limit);

// A budget as typed ("5", "2,50", "0.75"; blank for none).
struct BudgetText {
    bool valid = true;            // false: not a number, or below zero
    std::optional<double> limit;  // none: no cap
};
BudgetText read_budget(std::string_view text);

}  // namespace varnelo

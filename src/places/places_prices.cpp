/*
 * Turns a request's SKU into a dollar price and keeps a run's spending under an optional cap. The
 * price from sku_price is what reserve checks and counts before sending, while give_back undoes
 * the latest reservation. Both work on the same running total, so they must be called in request
 * order.
 */
#include "places/places_prices.h"

#include <cstdio>

#include "common/settings_store.h"

namespace varnelo {

const SkuPrice* find_price(PlacesService service, PlacesCall call, PlacesSku sku) {
    for (const auto& price : PLACES_PRICES) {
        if (price.service == service && price.call == call && price.sku == sku) {
            return &price;
        }
    }
    return nullptr;
}

const SkuPrice* find_price(std::string_view name) {
    for (const auto& price : PLACES_PRICES) {
        if (price.name == name) {
            return &price;
        }
    }
    return nullptr;
}

double sku_price(PlacesService service, PlacesCall call, PlacesSku sku) {
    if (service == PlacesService::legacy) {
        sku = PlacesSku::legacy;
    }
    // Relies on PlacesSku running from cheapest to dearest: a new Text Search at essentials has no
    // row, so it moves up to pro, 32.0 / 1000 = $0.032.
    for (int tier = static_cast<int>(sku); tier <= static_cast<int>(PlacesSku::legacy); ++tier) {
        if (const SkuPrice* price = find_price(service, call, static_cast<PlacesSku>(tier))) {
            return price->usd_per_1000 / 1000.0;
        }
    }
    return COST_PER_CALL;
}

bool CostBudget::admits(double price) {
    if (reached_) {
        return false;
    }
    // A hair of slack so that a budget equal to a sum of prices is not missed by rounding.
    if (limit_ && spent_ + price > *limit_ + 1e-9) {
        // With a limit of 0.05 and 0.032 spent, another 0.032 is refused, and so is a later 0.017
        // that would have fitted.
        reached_ = true;
        return false;
    }
    return true;
}

bool CostBudget::reserve(double price) {
    if (!admits(price)) {
        return false;
    }
    before_reserve_ = spent_;
    spent_ += price;
    if (price > 0.0 && listener_) {
        listener_(price, true);
    }
    return true;
}

void CostBudget::give_back() {
    // Restored rather than subtracted, so a request given back leaves no rounding behind.
    if (before_reserve_) {
        spent_ = *before_reserve_;
        // Cleared so that a second call changes nothing.
        before_reserve_.reset();
    }
}

std::string budget_reached_line(double spent, double limit) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "💰 Presupuesto alcanzado: $%.3f de $%.3f", spent, limit);
    return buffer;
}

BudgetText read_budget(std::string_view text) {
    BudgetText budget;
    if (trim(text).empty()) {
        return budget;
    }
    // Blank text has already returned as no cap, whereas "0" is a real limit that admits only free
    // requests.
    const auto value = read_real(text);
    if (!value || *value < 0) {
        budget.valid = false;
        return budget;
    }
    budget.limit = *value;
    return budget;
}

}  // namespace varnelo

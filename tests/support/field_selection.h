#pragma once

#include <initializer_list>

#include "common/field_table.h"

namespace varnelo::testing {

// The boxes `on` ticked in `base` (all off by default).
inline FieldSelection fields_on(std::initializer_list<FieldKey> on, FieldSelection base = {}) {
    for (const FieldKey key : on) {
        base[static_cast<int>(key)] = true;
    }
    return base;
}

// Every box ticked.
inline FieldSelection all_fields() {
    FieldSelection fields{};
    fields.fill(true);
    return fields;
}

}  // namespace varnelo::testing

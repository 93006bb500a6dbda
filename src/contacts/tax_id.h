#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// Whether `id` (upper case, no separators) is a Spanish tax id with a right control character:
// a company's NIF ("B12345678", the former CIF), a person's NIF/DNI ("12345678Z") or a
// foreigner's NIE ("X1234567L").
bool valid_tax_id(std::string_view id);

struct TaxIdFound {
    std::string id;  // upper case, without separators
    std::optional<std::string> legal_name;
};

// The tax id a page's text shows (elements parted by line breaks), written with or without
// separators ("B-12.345.678", "12345678-Z", "ESB12345678"): the first with a right control
// character that follows a word such as "CIF" or "NIF", else the first with a right one at all;
// with the legal name written next to it, if any.
std::optional<TaxIdFound> find_tax_id(std::string_view text);

// The legal name written near text[begin, end): the value after "Razón social:",
// "Denominación social:" or "Titular:", else a name ending in a company form (S.L., S.A.,
// S.L.U., S.Coop., ...); the nearest of them.
std::optional<std::string> legal_name_near(std::string_view text, std::size_t begin,
                                           std::size_t end);

}  // namespace varnelo

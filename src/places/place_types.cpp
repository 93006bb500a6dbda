#include "places/place_types.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "common/ascii_text.h"

namespace varnelo {

namespace {

// Types of Google's "Table A" (those a Text Search takes as includedType), by Spanish name.
constexpr PlaceType PLACE_TYPES[] = {
    {"lawyer", "Abogado"},
    {"insurance_agency", "Agencia de seguros"},
    {"travel_agency", "Agencia de viajes"},
    {"lodging", "Alojamiento"},
    {"car_rental", "Alquiler de coches"},
    {"parking", "Aparcamiento"},
    {"accounting", "Asesoría contable"},
    {"bank", "Banco"},
    {"bar", "Bar"},
    {"barber_shop", "Barbería"},
    {"library", "Biblioteca"},
    {"cafe", "Cafetería"},
    {"butcher_shop", "Carnicería"},
    {"catering_service", "Catering"},
    {"shopping_mall", "Centro comercial"},
    {"locksmith", "Cerrajero"},
    {"movie_theater", "Cine"},
    {"dental_clinic", "Clínica dental"},
    {"sports_club", "Club deportivo"},
    {"school", "Colegio"},
    {"meal_takeaway", "Comida para llevar"},
    {"car_dealer", "Concesionario de coches"},
    {"consultant", "Consultoría"},
    {"dentist", "Dentista"},
    {"night_club", "Discoteca"},
    {"electrician", "Electricista"},
    {"moving_company", "Empresa de mudanzas"},
    {"general_contractor", "Empresa de reformas"},
    {"event_venue", "Espacio para eventos"},
    {"pharmacy", "Farmacia"},
    {"hardware_store", "Ferretería"},
    {"physiotherapist", "Fisioterapeuta"},
    {"florist", "Floristería"},
    {"plumber", "Fontanero"},
    {"funeral_home", "Funeraria"},
    {"gas_station", "Gasolinera"},
    {"gym", "Gimnasio"},
    {"department_store", "Grandes almacenes"},
    {"preschool", "Guardería"},
    {"ice_cream_shop", "Heladería"},
    {"hospital", "Hospital"},
    {"hotel", "Hotel"},
    {"real_estate_agency", "Inmobiliaria"},
    {"jewelry_store", "Joyería"},
    {"car_wash", "Lavado de coches"},
    {"laundry", "Lavandería"},
    {"book_store", "Librería"},
    {"doctor", "Médico"},
    {"market", "Mercado"},
    {"museum", "Museo"},
    {"bakery", "Panadería"},
    {"hair_salon", "Peluquería"},
    {"painter", "Pintor"},
    {"pizza_restaurant", "Pizzería"},
    {"restaurant", "Restaurante"},
    {"fast_food_restaurant", "Restaurante de comida rápida"},
    {"beauty_salon", "Salón de belleza"},
    {"nail_salon", "Salón de manicura"},
    {"spa", "Spa"},
    {"supermarket", "Supermercado"},
    {"car_repair", "Taller mecánico"},
    {"roofing_contractor", "Tejados"},
    {"grocery_store", "Tienda de alimentación"},
    {"pet_store", "Tienda de animales"},
    {"sporting_goods_store", "Tienda de deportes"},
    {"electronics_store", "Tienda de electrónica"},
    {"cell_phone_store", "Tienda de móviles"},
    {"furniture_store", "Tienda de muebles"},
    {"clothing_store", "Tienda de ropa"},
    {"university", "Universidad"},
    {"veterinary_care", "Veterinario"},
    {"shoe_store", "Zapatería"},
};

// Edit distance, for suggesting names close to a mistyped one.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::span<const PlaceType> place_types() {
    return PLACE_TYPES;
}

std::string fold_type_text(std::string_view text) {
    text = trim(text);
    utf8proc_uint8_t* folded = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK |
                                                        UTF8PROC_CASEFOLD | UTF8PROC_STABLE);
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                static_cast<utf8proc_ssize_t>(text.size()), &folded, options);
    if (n < 0) {
        return ascii_lower(text);  // not UTF-8: compared as it is
    }
    std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
    std::free(folded);
    return out;
}

std::optional<PlaceType> find_place_type(std::string_view text) {
    const std::string folded = fold_type_text(text);
    if (folded.empty()) {
        return std::nullopt;
    }
    for (const auto& type : PLACE_TYPES) {
        if (folded == type.id || folded == fold_type_text(type.name)) {
            return type;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> closest_place_types(std::string_view text, std::size_t count) {
    const std::string folded = fold_type_text(text);
    struct Scored {
        std::size_t score;
        std::string_view name;
    };
    std::vector<Scored> scored;
    for (const auto& type : PLACE_TYPES) {
        const std::string name = fold_type_text(type.name);
        std::size_t score = std::min(distance(folded, name), distance(folded, type.id));
        // A name that holds what was typed, or starts with it, is the likeliest.
        if (!folded.empty() && name.find(folded) != std::string::npos) {
            score = 0;
        }
        scored.push_back({score, type.name});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score < b.score; });
    std::vector<std::string_view> names;
    for (std::size_t k = 0; k < scored.size() && k < count; ++k) {
        names.push_back(scored[k].name);
    }
    return names;
}

}  // namespace varnelo

/*
 * Holds a fixed table of place type ids with their Spanish names and finds a name by binary search
 * on the id. The build checks the order that the search depends on, so lookups need no sorting or
 * set-up at run time. The whole table can also be read through a span, for callers that want to go
 * through the entries themselves. Nothing here changes after compilation, so both functions can be
 * called from several threads without a lock.
 */
#include "common/place_type_names.h"

#include <algorithm>
#include <iterator>

namespace varnelo {
namespace {

// Sorted by id for the lookup. The types offered are those of Google's "Table A" (what a Text
// Search takes as includedType) that a lead list is most often made of.
constexpr PlaceTypeNames PLACE_TYPE_NAMES[] = {
    {"accounting", "Contabilidad", "Asesoría contable"},
    {"airport", "Aeropuerto", ""},
    {"amusement_park", "Parque de atracciones", ""},
    {"aquarium", "Acuario", ""},
    {"art_gallery", "Galería de arte", ""},
    {"atm", "Cajero automático", ""},
    {"bakery", "Panadería", "Panadería"},
    {"bank", "Banco", "Banco"},
    {"bar", "Bar", "Bar"},
    {"barber_shop", "", "Barbería"},
    {"beauty_salon", "Salón de belleza", "Salón de belleza"},
    {"bicycle_store", "Tienda de bicicletas", ""},
    {"book_store", "Librería", "Librería"},
    {"bowling_alley", "Bolera", ""},
    {"breakfast_restaurant", "Restaurante de desayunos", ""},
    {"brunch_restaurant", "Restaurante de brunch", ""},
    {"bus_station", "Estación de autobuses", ""},
    {"butcher_shop", "", "Carnicería"},
    {"cafe", "Cafetería", "Cafetería"},
    {"campground", "Camping", ""},
    {"car_dealer", "Concesionario de coches", "Concesionario de coches"},
    {"car_rental", "Alquiler de coches", "Alquiler de coches"},
    {"car_repair", "Taller mecánico", "Taller mecánico"},
    {"car_wash", "Lavado de coches", "Lavado de coches"},
    {"casino", "Casino", ""},
    {"catering_service", "", "Catering"},
    {"cell_phone_store", "", "Tienda de móviles"},
    {"cemetery", "Cementerio", ""},
    {"chinese_restaurant", "Restaurante chino", ""},
    {"church", "Iglesia", ""},
    {"city_hall", "Ayuntamiento", ""},
    {"clothing_store", "Tienda de ropa", "Tienda de ropa"},
    {"coffee_shop", "Cafetería", ""},
    {"consultant", "", "Consultoría"},
    {"convenience_store", "Tienda de conveniencia", ""},
    {"courthouse", "Juzgado", ""},
    {"dental_clinic", "Clínica dental", "Clínica dental"},
    {"dentist", "Dentista", "Dentista"},
    {"department_store", "Grandes almacenes", "Grandes almacenes"},
    {"doctor", "Médico", "Médico"},
    {"drugstore", "Droguería", ""},
    {"electrician", "Electricista", "Electricista"},
    {"electronics_store", "Tienda de electrónica", "Tienda de electrónica"},
    {"embassy", "Embajada", ""},
    {"establishment", "Establecimiento", ""},
    {"event_venue", "", "Espacio para eventos"},
    {"fast_food_restaurant", "Comida rápida", "Restaurante de comida rápida"},
    {"finance", "Finanzas", ""},
    {"fire_station", "Parque de bomberos", ""},
    {"fitness_center", "Centro de fitness", ""},
    {"florist", "Floristería", "Floristería"},
    {"food", "Comida", ""},
    {"funeral_home", "Funeraria", "Funeraria"},
    {"furniture_store", "Tienda de muebles", "Tienda de muebles"},
    {"gas_station", "Gasolinera", "Gasolinera"},
    {"general_contractor", "Contratista", "Empresa de reformas"},
    {"grocery_or_supermarket", "Supermercado", ""},
    {"grocery_store", "Tienda de alimentación", "Tienda de alimentación"},
    {"gym", "Gimnasio", "Gimnasio"},
    {"hair_care", "Peluquería", ""},
    {"hair_salon", "Peluquería", "Peluquería"},
    {"hamburger_restaurant", "Hamburguesería", ""},
    {"hardware_store", "Ferretería", "Ferretería"},
    {"health", "Salud", ""},
    {"hindu_temple", "Templo hindú", ""},
    {"home_goods_store", "Tienda de artículos para el hogar", ""},
    {"hospital", "Hospital", "Hospital"},
    {"hotel", "Hotel", "Hotel"},
    {"ice_cream_shop", "Heladería", "Heladería"},
    {"indian_restaurant", "Restaurante indio", ""},
    {"insurance_agency", "Agencia de seguros", "Agencia de seguros"},
    {"italian_restaurant", "Restaurante italiano", ""},
    {"japanese_restaurant", "Restaurante japonés", ""},
    {"jewelry_store", "Joyería", "Joyería"},
    {"laundry", "Lavandería", "Lavandería"},
    {"lawyer", "Abogado", "Abogado"},
    {"library", "Biblioteca", "Biblioteca"},
    {"liquor_store", "Tienda de bebidas alcohólicas", ""},
    {"locksmith", "Cerrajero", "Cerrajero"},
    {"lodging", "Alojamiento", "Alojamiento"},
    {"market", "", "Mercado"},
    {"meal_delivery", "Comida a domicilio", ""},
    {"meal_takeaway", "Comida para llevar", "Comida para llevar"},
    {"mediterranean_restaurant", "Restaurante mediterráneo", ""},
    {"mexican_restaurant", "Restaurante mexicano", ""},
    {"mosque", "Mezquita", ""},
    {"movie_theater", "Cine", "Cine"},
    {"moving_company", "Empresa de mudanzas", "Empresa de mudanzas"},
    {"museum", "Museo", "Museo"},
    {"nail_salon", "", "Salón de manicura"},
    {"night_club", "Discoteca", "Discoteca"},
    {"painter", "Pintor", "Pintor"},
    {"park", "Parque", ""},
    {"parking", "Aparcamiento", "Aparcamiento"},
    {"pet_store", "Tienda de animales", "Tienda de animales"},
    {"pharmacy", "Farmacia", "Farmacia"},
    {"physiotherapist", "Fisioterapeuta", "Fisioterapeuta"},
    {"pizza_restaurant", "Pizzería", "Pizzería"},
    {"plumber", "Fontanero", "Fontanero"},
    {"point_of_interest", "Punto de interés", ""},
    {"police", "Policía", ""},
    {"post_office", "Oficina de correos", ""},
    {"preschool", "", "Guardería"},
    {"real_estate_agency", "Inmobiliaria", "Inmobiliaria"},
    {"restaurant", "Restaurante", "Restaurante"},
    {"roofing_contractor", "Empresa de tejados", "Tejados"},
    {"school", "Colegio", "Colegio"},
    {"seafood_restaurant", "Marisquería", ""},
    {"shoe_store", "Zapatería", "Zapatería"},
    {"shopping_mall", "Centro comercial", "Centro comercial"},
    {"spa", "Spa", "Spa"},
    {"spanish_restaurant", "Restaurante español", ""},
    {"sporting_goods_store", "", "Tienda de deportes"},
    {"sports_club", "", "Club deportivo"},
    {"stadium", "Estadio", ""},
    {"store", "Tienda", ""},
    {"supermarket", "Supermercado", "Supermercado"},
    {"sushi_restaurant", "Restaurante de sushi", ""},
    {"synagogue", "Sinagoga", ""},
    {"tourist_attraction", "Atracción turística", ""},
    {"travel_agency", "Agencia de viajes", "Agencia de viajes"},
    {"university", "Universidad", "Universidad"},
    {"veterinary_care", "Veterinario", "Veterinario"},
};

// Compares ids byte by byte and ignores both Spanish names, so rewording a name never moves a row.
// An underscore sorts before the lowercase letters: a new "bar_and_grill" would belong between
// "bar" and "barber_shop". The function is constexpr because the check below calls it during
// compilation.
constexpr bool by_id(const PlaceTypeNames& a, const PlaceTypeNames& b) {
    return a.id < b.id;
}
// A row added out of order stops the build here; otherwise the binary search could miss ids that
// are in the table. Equal neighbours count as sorted, so a repeated id passes this check, and the
// lookup would then use only the first of the two rows.
static_assert(std::is_sorted(std::begin(PLACE_TYPE_NAMES), std::end(PLACE_TYPE_NAMES), by_id));

}  // namespace

// The span points at the table itself, which lives as long as the program, so it may be kept. Rows
// come in id order, not in the order of their Spanish names, and include those whose offered name
// is empty, such as "airport"; a caller listing the searchable types has to skip these.
std::span<const PlaceTypeNames> place_type_table() {
    return PLACE_TYPE_NAMES;
}

// The match is exact and case-sensitive, so "Restaurant" finds nothing. The returned view refers
// to a string literal and stays valid after the call. Names can't be turned back into ids, as
// several types share one: "cafe" and "coffee_shop" both give "Cafetería".
std::optional<std::string_view> place_type_name_es(std::string_view type_id) {
    // Finds the first row whose id is not less than the one asked for, which is an exact match
    // only if the id is in the table. The lambda is needed because this search compares a row with
    // a plain id, whereas by_id takes two rows.
    const auto found = std::lower_bound(
        std::begin(PLACE_TYPE_NAMES), std::end(PLACE_TYPE_NAMES), type_id,
        [](const PlaceTypeNames& entry, std::string_view id) { return entry.id < id; });
    // The end test must come first, since there is no row to read there: "zoo" sorts after
    // "veterinary_care" and lands on the end. An unknown id can also land on a real row, as
    // "cafeteria" does on "campground", so the ids are compared too. An empty id lands on the
    // first row and is turned down the same way.
    if (found == std::end(PLACE_TYPE_NAMES) || found->id != type_id) {
        return std::nullopt;
    }
    // A type the category box offers is shown by the name it was offered under.
    if (found->shown.empty()) {
        // "barber_shop" has no shown name and gives "Barbería". With both names empty the result
        // is none rather than an empty text, so the caller can treat it like an unknown id.
        return found->offered.empty() ? std::nullopt : std::optional(found->offered);
    }
    // The shown name wins where the two differ: "general_contractor" gives "Contratista", not
    // "Empresa de reformas".
    return found->shown;
}

}  // namespace varnelo

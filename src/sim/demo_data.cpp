/*
 * Builds a fixed demo set of Spanish businesses, their web pages, search queries and mail domains,
 * and loads it into the fake services. demo_data turns the hand-written tables into places, mixes
 * shared ids into the query lists, then appends the generated Valencia and plumber sets. One
 * running index gives all the place ids, from which map links and positions follow, so inserting a
 * business shifts those of each later one. A site's place in its table decides its host, and
 * load_demo_dns repeats two of those hosts, so that order matters as well.
 */
#include "sim/demo_data.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace varnelo::sim {

using nlohmann::ordered_json;

namespace {

// Opening-hours patterns that weekday_text spells out; with none, make_place writes no
// opening_hours member.
enum class Hours { none, dinner, all_day, cafe, english, closed_monday };

// A row of the hand-written tables. Absent values are marked by nullptr, -1, a null rating or
// Hours::none, and make_place then leaves the member out instead of writing null.
struct Business {
    const char* name;
    const char* address;
    const char* phone;  // nullptr: none
    int site;           // index into SITES, -1: none
    // JSON rather than double, so that a whole rating can be an integer: 4 is written out as 4,
    // but 4.0 as 4.0.
    ordered_json rating;
    int reviews;  // -1: none
    Hours hours;
    int price;  // -1: none
};

// How a business's site shows its address (if at all).
enum class SiteKind { contact_page, footer, free_mail_only, no_reply_only, nothing, broken };

// One demo web site. Its host is not stored here: it follows from the position in SITES through
// site_host.
struct Site {
    const char* slug;
    const char* start_path;  // the address the listing gives
    SiteKind kind;
    // Must not be nullptr, since add_site_pages makes a std::string of it whatever the kind.
    const char* email;
    // What the sites with a contact page also show: an aviso legal, social profiles, WhatsApp.
    const char* legal_name = nullptr;
    // A contact_page site must set legal_name, tax_id and whatsapp together: add_site_pages builds
    // its pages from all three, and making a std::string from nullptr is undefined.
    const char* tax_id = nullptr;
    const char* whatsapp = nullptr;  // as wa.me takes it
};

// The three contact_page sites write their tax number in three forms: with a hyphen and dots,
// bare, and with an ES prefix.
const Site SITES[] = {
    {"gatosabio", "/", SiteKind::contact_page, "reservas@tabernagatosabio.es",
     "Taberna Gato Sabio, S.L.", "B-86.561.412", "34612345678"},
    {"alacena", "/es/inicio", SiteKind::footer, "hola@laalacenadelavapies.es"},
    {"fogon", "/", SiteKind::contact_page, "eventos@asadorelfogon.es",
     "Asador El Fogón Hermanos, S.A.", "A28014637", "34699111222"},
    {"donapaca", "/", SiteKind::free_mail_only, "restaurantedonapaca@gmail.com"},
    {"mirador", "/", SiteKind::no_reply_only, "noreply@miradordeopera.es"},
    {"galicia", "/", SiteKind::footer, "info@saboresdegalicia.es"},
    {"kaze", "/", SiteKind::nothing, ""},
    {"barraca", "/", SiteKind::broken, ""},
    {"lumbre", "/", SiteKind::contact_page, "cafe@cafelumbre.es", "Café Lumbre, S.L.U.",
     "ESB12345674", "34655000111"},
    {"almendro", "/", SiteKind::footer, "brunch@cafealmendro.es"},
};

// Indexes into SITES, named for the table below.
enum : int {
    // Counts from 0 in the order of SITES, so a new site needs its entry at the same place in both
    // lists. NO_SITE is negative because make_place and demo_data test for site >= 0.
    S_GATO,
    S_ALACENA,
    S_FOGON,
    S_PACA,
    S_MIRADOR,
    S_GALICIA,
    S_KAZE,
    S_BARRACA,
    S_LUMBRE,
    S_ALMENDRO,
    NO_SITE = -1
};

// These constants must stay above the tables. They are initialised at run time in order of
// definition, and the tables copy them while being initialised themselves.
const ordered_json I4 = 4;
const ordered_json I5 = 5;
const ordered_json I3 = 3;
const ordered_json F40 = 4.0;
const ordered_json NONE = nullptr;

// Centro: 25 places (two pages); Norte: 10, three shared with Centro; cafeterías: 10, two
// shared with Centro.
const Business CENTRO[] = {
    {"Taberna El Gato Sabio", "C. de la Cava Baja, 14, 28005 Madrid, España", "913 65 42 18",
     S_GATO, 4.6, 1843, Hours::dinner, 2},
    {"La Alacena de Lavapiés", "C. de Argumosa, 9, 28012 Madrid, España", "914 67 30 55", S_ALACENA,
     4.4, 932, Hours::all_day, 2},
    {"Mesón Los Arcos de Sol", "C. del Arenal, 21, 28013 Madrid, España", "915 22 19 07", NO_SITE,
     I4, 615, Hours::all_day, 1},
    {"Casa Remigio", "C. de la Montera, 32, 28013 Madrid, España", nullptr, NO_SITE, 3.9, 211,
     Hours::none, -1},
    {"La Bodeguilla de Huertas", "C. de las Huertas, 18, 28012 Madrid, España", "914 29 81 63",
     NO_SITE, 4.3, 1277, Hours::dinner, 2},
    {"Asador El Fogón Castellano", "C. de Atocha, 60, 28012 Madrid, España", "913 69 04 42",
     S_FOGON, 4.7, 2301, Hours::closed_monday, 3},
    {"Restaurante Doña Paca", "C. de Toledo, 41, 28005 Madrid, España", "913 66 58 90", S_PACA, F40,
     388, Hours::dinner, 2},
    {"Taberna Tío Cosme", "C. de Embajadores, 12, 28012 Madrid, España", "915 27 73 14", NO_SITE,
     4.1, 502, Hours::all_day, 1},
    {"El Rincón de la Plaza Mayor", "Pl. Mayor, 8, 28012 Madrid, España", "913 66 20 71", NO_SITE,
     3.7, 4120, Hours::all_day, 2},
    {"La Cocina de Malasaña", "C. del Espíritu Santo, 25, 28004 Madrid, España", "915 31 47 66",
     NO_SITE, 4.5, 764, Hours::english, 2},
    {"Bar Restaurante Los Faroles", "C. de la Cruz, 5, 28012 Madrid, España", "915 21 36 09",
     NO_SITE, I4, -1, Hours::none, -1},
    {"Casa Amparo", "C. de Lavapiés, 30, 28012 Madrid, España", "914 68 25 51", NO_SITE, 4.2, 329,
     Hours::cafe, 1},
    {"Restaurante El Mirador de Ópera", "Pl. de Isabel II, 3, 28013 Madrid, España", "915 59 91 38",
     S_MIRADOR, 4.4, 1566, Hours::dinner, 4},
    {"Taberna La Cigarrera", "C. del Mesón de Paredes, 40, 28012 Madrid, España", nullptr, NO_SITE,
     4.0, 143, Hours::dinner, -1},
    {"Restaurante Sabores de Galicia", "C. de San Bernardo, 52, 28015 Madrid, España",
     "915 42 60 17", S_GALICIA, 4.5, 987, Hours::closed_monday, 3},
    {"Arrocería La Barraca de Sol", "C. de la Reina, 29, 28004 Madrid, España", "915 32 71 54",
     S_BARRACA, 4.3, 2045, Hours::all_day, 3},
    {"Marisquería El Puerto de Chueca", "C. de Hortaleza, 66, 28004 Madrid, España", "913 08 12 95",
     NO_SITE, 4.6, 812, Hours::dinner, 4},
    {"Restaurante Verde Albahaca", "C. de Fuencarral, 77, 28004 Madrid, España", "914 45 38 20",
     NO_SITE, 4.8, 456, Hours::english, 2},
    {"Casa Ñoño, cocina tradicional", "C. de Toledo, 83, 28005 Madrid, España", "913 65 09 47",
     NO_SITE, I3, 97, Hours::all_day, 1},
    {"Taquería La Catrina de Tirso", "Pl. de Tirso de Molina, 7, 28012 Madrid, España",
     "910 23 58 64", NO_SITE, 4.2, 1380, Hours::all_day, 1},
    {"Sushi Kaze Madrid", "C. de San Bernardino, 4, 28015 Madrid, España", "915 47 82 33", S_KAZE,
     4.7, 1122, Hours::closed_monday, 3},
    {"Trattoria Il Vicolo", "C. de Ventura de la Vega, 11, 28014 Madrid, España", "914 20 17 86",
     NO_SITE, 4.1, 644, Hours::dinner, 2},
    {"Restaurante O'Grove Centro", "C. de Preciados, 19, 28013 Madrid, España", "915 31 60 02",
     NO_SITE, 3.8, 275, Hours::all_day, 2},
    {"La Tasquita de Embajadores", "C. de Embajadores, 71, 28012 Madrid, España", nullptr, NO_SITE,
     NONE, -1, Hours::none, -1},
    {"Restaurante Los Austrias 1890", "C. del Conde de Miranda, 4, 28005 Madrid, España",
     "915 48 13 72", NO_SITE, I5, 38, Hours::dinner, 4},
};

// These seven rows take indexes 25 to 31. The three shared places join the query by id only and so
// are not repeated here.
const Business NORTE[] = {
    {"Asador Chamartín", "C. de Mateo Inurria, 18, 28036 Madrid, España", "913 50 27 61", NO_SITE,
     4.4, 702, Hours::closed_monday, 3},
    {"Restaurante La Vaguada", "Av. de Monforte de Lemos, 36, 28029 Madrid, España", "917 30 18 45",
     NO_SITE, 3.9, 1510, Hours::all_day, 2},
    {"Casa Goyo Tetuán", "C. de Bravo Murillo, 301, 28020 Madrid, España", "915 70 42 93", NO_SITE,
     4.2, 233, Hours::all_day, 1},
    {"Mesón El Pilar Norte", "Av. del Cardenal Herrera Oria, 80, 28034 Madrid, España",
     "917 38 55 10", NO_SITE, I4, 418, Hours::dinner, 2},
    {"Restaurante Las Tablas", "Av. de Burgos, 89, 28050 Madrid, España", nullptr, NO_SITE, 4.3,
     160, Hours::english, 2},
    {"Pizzería Fuencarral 220", "C. de Fuencarral, 220, 28034 Madrid, España", "913 72 09 84",
     NO_SITE, 4.0, 587, Hours::dinner, 1},
    {"Restaurante El Olivar de Plaza Castilla", "Pl. de Castilla, 3, 28046 Madrid, España",
     "913 14 66 29", NO_SITE, 4.5, 349, Hours::closed_monday, 3},
};

// These eight rows take indexes 32 to 39. Each name holds one of the words type_of looks for
// first, so all of them get the type cafe.
const Business CAFES[] = {
    {"Café Lumbre", "C. de San Vicente Ferrer, 33, 28004 Madrid, España", "915 23 80 41", S_LUMBRE,
     4.6, 911, Hours::cafe, 1},
    {"Cafetería El Azucarillo", "C. de Atocha, 112, 28012 Madrid, España", "914 29 05 36", NO_SITE,
     4.1, 268, Hours::cafe, 1},
    {"Café de la Luna Nueva", "C. de la Luna, 14, 28004 Madrid, España", nullptr, NO_SITE, 4.3, 145,
     Hours::english, 1},
    {"Chocolatería Los Porras", "C. de Postas, 9, 28012 Madrid, España", "913 66 47 20", NO_SITE,
     4.4, 2206, Hours::cafe, 1},
    {"Café Botánico", "C. de Ruiz de Alarcón, 27, 28014 Madrid, España", "914 20 23 42", NO_SITE,
     4.2, 1034, Hours::cafe, 2},
    {"Café & Té La Tetera", "C. de San Pedro, 2, 28014 Madrid, España", "914 29 61 18", NO_SITE, I5,
     12, Hours::cafe, -1},
    {"Brunch Café Almendro", "C. del Almendro, 13, 28005 Madrid, España", "913 65 10 97",
     S_ALMENDRO, 4.7, 1688, Hours::english, 2},
    {"Cafetería Plaza de Olavide", "Pl. de Olavide, 5, 28010 Madrid, España", "914 46 02 88",
     NO_SITE, 3.6, 301, Hours::cafe, 1},
};

// Places of Centro that the other queries list as well (by position in CENTRO).
constexpr int NORTE_SHARED[] = {5, 14, 20};
// Counting from 0, these are El Rincón de la Plaza Mayor and Casa Amparo. A row inserted above
// them in CENTRO would silently select other places.
constexpr int CAFES_SHARED[] = {8, 11};

// Monday comes first: weekday_text relies on 0 being Monday, 5 Saturday and 6 Sunday.
const char* const DAYS[] = {"lunes",   "martes", "miércoles", "jueves",
                            "viernes", "sábado", "domingo"};
const char* const DAYS_EN[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                               "Friday", "Saturday", "Sunday"};

// U+2013 between times, U+202F before AM/PM and U+2009 around the dash, as the service writes
// English hours.
std::vector<std::string> weekday_text(Hours hours) {
    std::vector<std::string> lines;
    for (int d = 0; d < 7; ++d) {
        const std::string day = DAYS[d];
        switch (hours) {
            case Hours::none:
                // Leaves on the first day, so the result is empty rather than seven lines.
                return {};
            case Hours::dinner:
                lines.push_back(day + ": 13:00–16:00, 20:00–23:30");
                break;
            case Hours::all_day:
                // Saturday and Sunday close at 1:00, the other days at 0:00, so the closing time
                // is a smaller number than the opening time.
                lines.push_back(day + (d >= 5 ? ": 12:00–1:00" : ": 12:00–0:00"));
                break;
            case Hours::cafe:
                lines.push_back(day + (d == 6 ? ": 9:00–14:00" : ": 7:30–20:00"));
                break;
            case Hours::closed_monday:
                lines.push_back(day + (d == 0 ? ": Cerrado" : ": 13:30–16:30, 20:30–0:00"));
                break;
            case Hours::english:
                // The one pattern with English day names. The escapes keep the special spaces
                // visible in the source, where they would look like ordinary ones.
                lines.push_back(std::string(DAYS_EN[d]) +
                                (d == 6 ? ": Closed" : ": 9:00\u202fAM\u2009–\u20095:00\u202fPM"));
                break;
        }
    }
    return lines;
}

// A place identifier in the service's style, stable for a given index.
std::string place_id_for(int index) {
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The + 1 matters: from a zero start each step below would give zero again, and the id would
    // be ChIJ followed by 23 times A. The product may wrap, which is well defined for unsigned
    // values.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(index + 1);
    std::string id = "ChIJ";
    for (int i = 0; i < 23; ++i) {
        // The shifts fold high bits into the low ones, because each character comes from just the
        // lowest six bits (x % 64, matching the 64 characters of the alphabet). x carries over
        // from one character to the next.
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 32;
        id += ALPHABET[x % 64];
    }
    return id;
}

std::string site_host(int site) {
    // The + 2 leaves the usual loopback address free: site 0 ends in 2 and site 9 in 11. With a
    // host each, all the sites can share one port.
    return "127.0.0." + std::to_string(site + 2);
}

// phone must not be nullptr; make_place checks that before calling.
std::string international(const char* phone) {
    return std::string("+34 ") + phone;
}

// Businesses that no longer open, so the "Omitir cerrados" filter has something to drop.
constexpr std::string_view CLOSED_FOR_GOOD[] = {"Casa Remigio", "Cafetería Plaza de Olavide"};
// Names here are compared in full with those of the tables. Renaming a business in only one of the
// two places leaves it OPERATIONAL.
constexpr std::string_view CLOSED_FOR_NOW[] = {"La Tasquita de Embajadores"};

// The kind of a Madrid business, as the service's first type names it.
const char* type_of(std::string_view name) {
    // These words may stand anywhere in the name and are tried before the other kinds. Cafetería
    // needs its own entry because it is written with a plain e and so does not contain Café.
    for (std::string_view cafe : {"Café", "Cafetería", "Chocolatería", "Brunch"}) {
        if (name.find(cafe) != std::string_view::npos) {
            return "cafe";
        }
    }
    // Matches at the start only. The space after Bar keeps out longer words that begin the same
    // way, such as Barraca.
    if (name.rfind("Bar ", 0) == 0 || name.rfind("Taberna", 0) == 0) {
        return "bar";
    }
    if (name.rfind("Taquería", 0) == 0 || name.rfind("Pizzería", 0) == 0) {
        return "meal_takeaway";
    }
    return "restaurant";
}

// The Maps link, a position a few hundred metres around (`lat`, `lng`) and the types of a
// listing, derived from its identifier so they stay the same from run to run.
void add_map_members(ordered_json& p, const std::string& id, double lat, double lng,
                     const char* type) {
    std::uint64_t seed = 1469598103934665603ULL;
    for (unsigned char c : id) {
        seed = (seed ^ c) * 1099511628211ULL;
    }
    // 10^19 still fits in 64 bits, and the remainder has at most 19 digits.
    p["url"] = "https://maps.google.com/?cid=" + std::to_string(seed % 10000000000000000000ULL);
    // Whole ten-millionths of a degree, as the service gives them.
    const auto near = [](double centre, std::uint64_t offset) {
        // The offset becomes -20000 to 20000, so a place lies at most 0.002 degrees from the
        // centre on each axis. Adding whole numbers before the division avoids rounding noise: a
        // remainder of 0 around 40.4168 gives 404168000 - 20000 = 404148000, hence 40.4148.
        const long long e7 =
            std::llround(centre * 1e7) + static_cast<long long>(offset % 40001) - 20000;
        return static_cast<double>(e7) / 1e7;
    };
    // Longitude uses the seed shifted by 20 bits; with the same bits both axes would get equal
    // offsets and the places would line up on a diagonal.
    p["geometry"] = {{"location", {{"lat", near(lat, seed)}, {"lng", near(lng, seed >> 20)}}}};
    p["types"] = {type, "food", "point_of_interest", "establishment"};
}

// Builds the JSON for one table row. ordered_json keeps members in order of insertion, so moving a
// block also moves its member in the output.
ordered_json make_place(const Business& b, const std::string& id, int site_port) {
    ordered_json p = ordered_json::object();
    p["place_id"] = id;
    p["name"] = b.name;
    p["business_status"] = "OPERATIONAL";
    for (std::string_view closed : CLOSED_FOR_GOOD) {
        // The string_view on one side makes this compare the text; two const char* would compare
        // pointers.
        if (closed == b.name) {
            p["business_status"] = "CLOSED_PERMANENTLY";
        }
    }
    for (std::string_view closed : CLOSED_FOR_NOW) {
        if (closed == b.name) {
            p["business_status"] = "CLOSED_TEMPORARILY";
        }
    }
    // One centre serves all three tables, so positions do not follow the street addresses.
    add_map_members(p, id, 40.4168, -3.7038, type_of(b.name));
    if (b.phone != nullptr) {
        p["formatted_phone_number"] = b.phone;
        p["international_phone_number"] = international(b.phone);
    }
    if (b.site >= 0) {
        // start_path begins with a slash and so follows the port directly. add_site_pages uses the
        // same host and path for the start page, which keeps the link and the page together.
        p["website"] = "http://" + site_host(b.site) + ":" + std::to_string(site_port) +
                       SITES[b.site].start_path;
    }
    p["formatted_address"] = b.address;
    if (!b.rating.is_null()) {
        p["rating"] = b.rating;
    }
    // A count of 0 would be written; only a negative one means absent.
    if (b.reviews >= 0) {
        p["user_ratings_total"] = b.reviews;
    }
    if (b.hours != Hours::none) {
        // open_now is a fixed true and depends on neither the hours nor the clock.
        p["opening_hours"] = {{"open_now", true}, {"weekday_text", weekday_text(b.hours)}};
    }
    if (b.price >= 0) {
        p["price_level"] = b.price;
    }
    return p;
}

// The three pieces go in as ready HTML, so text holding & or < must be escaped by the caller. The
// menu links to /contacto on each page, but only contact_page sites add an entry for that path.
std::string page(const std::string& title, const std::string& body, const std::string& footer) {
    return "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body>\n<header><nav><a href=\"/\">Inicio</a> · <a "
           "href=\"/carta\">Carta</a> · <a href=\"/contacto\">Contacto</a></nav></header>\n"
           "<main>" +
           body + "</main>\n<footer>" + footer + "</footer>\n</body></html>\n";
}

// Appends the pages of SITES[index], which must be a valid position. The kind decides where the
// e-mail address stands and how many pages there are: three for contact_page, one for the others.
void add_site_pages(std::vector<DemoSite>& out, int index, const std::string& business) {
    const Site& site = SITES[index];
    const std::string host = site_host(index);
    const std::string email = site.email;
    const std::string welcome = "<h1>" + business +
                                "</h1><p>Cocina de mercado en el corazón de Madrid. Reserva tu "
                                "mesa por teléfono.</p>";
    const std::string copyright = "<p>© 2026 " + business + "</p>";
    switch (site.kind) {
        case SiteKind::contact_page: {
            // The slug forms the profile names, such as gatosabiomadrid. The share links instead
            // carry the site's own host, percent-encoded inside a query parameter.
            const std::string slug = site.slug;
            // Share buttons first, as blogs and shops put them: they are not the profiles.
            const std::string social =
                "<p>Comparte: <a "
                "href=\"https://www.facebook.com/sharer/sharer.php?u=http%3A%2F%2F" +
                host +
                "%2F\">Facebook</a> · <a "
                "href=\"https://twitter.com/intent/tweet?url=http%3A%2F%2F" +
                host +
                "%2F\">X</a></p><ul class=\"redes\"><li><a href=\"https://www.facebook.com/" +
                slug + "madrid/\">Facebook</a></li><li><a href=\"https://www.instagram.com/" +
                slug + ".madrid/?hl=es\">Instagram</a></li><li><a href=\"https://twitter.com/" +
                slug + "mad\">X</a></li><li><a href=\"https://www.tiktok.com/@" + slug +
                "madrid\">TikTok</a></li></ul>";
            // This footer offers WhatsApp, the legal notice and social links but no e-mail
            // address, so the address can be found only by following a link from the start page.
            const std::string footer =
                "<p><a class=\"whatsapp\" href=\"https://wa.me/" + std::string(site.whatsapp) +
                "?text=Hola\">Reserva por WhatsApp</a> · <a href=\"/aviso-legal\">Aviso "
                "legal</a></p>" +
                social + copyright;
            out.push_back({host, site.start_path, 200, page(business, welcome, footer)});
            // This page shows a second address, administracion at the domain of email, unlike the
            // one on /contacto. Without an @ in email, npos + 1 would wrap to 0 and the whole text
            // would be appended.
            out.push_back({host, "/aviso-legal", 200,
                           page("Aviso legal · " + business,
                                "<h1>Aviso legal</h1><p>En cumplimiento del artículo 10 de la Ley "
                                "34/2002, el titular de este sitio web es:</p><ul><li>Razón "
                                "social: " +
                                    std::string(site.legal_name) + "</li><li>CIF: " + site.tax_id +
                                    "</li><li>Correo electrónico: administracion@" +
                                    email.substr(email.find('@') + 1) + "</li></ul>",
                                copyright)});
            // The address appears twice, once in the mailto link with a subject parameter and once
            // as its visible text.
            out.push_back({host, "/contacto", 200,
                           page("Contacto · " + business,
                                "<h1>Contacto</h1><p>Escríbenos a <a href=\"mailto:" + email +
                                    "?subject=Reserva\">" + email + "</a></p>",
                                copyright)});
            break;
        }
        // Here the address is plain text in the footer, with no mailto link around it.
        case SiteKind::footer:
            out.push_back({host, site.start_path, 200,
                           page(business, welcome, "<p>Contacto: " + email + "</p>" + copyright)});
            break;
        // Both kinds give the same page; what differs is the address in the table, a free mail
        // account or a no-reply one.
        case SiteKind::free_mail_only:
        case SiteKind::no_reply_only:
            out.push_back({host, site.start_path, 200,
                           page(business, welcome + "<p>Correo: " + email + "</p>", copyright)});
            break;
        case SiteKind::nothing:
            out.push_back({host, site.start_path, 200, page(business, welcome, copyright)});
            break;
        // The sole page with a status other than 200. It bypasses page(), so it has no menu links
        // to follow.
        case SiteKind::broken:
            out.push_back({host, site.start_path, 500,
                           "<html><body><h1>Error interno del servidor</h1></body></html>"});
            break;
    }
}

// The city run: 60 generated Valencia businesses over three pages, every field the program
// reads varied (some without phone, web site, rating, hours or price level), to compare the
// search-only and the Details flows at full pages.
constexpr int CITY_PLACES = 60;
// Lies beyond the hosts of SITES, which end at 11; site_host would reach this one at index 38.
constexpr const char* CITY_SITE_HOST = "127.0.0.40";

// Derives each field from i, dropping fields on different remainders so that the gaps fall in
// varying combinations. index is taken by reference and advances by CITY_PLACES: called with 40,
// it uses 40 to 99 and leaves 100 for add_trades.
void add_city(DemoData& data, int& index, int site_port) {
    static const char* const KINDS[] = {"Restaurante", "Bar",         "Arrocería",
                                        "Taberna",     "Horchatería", "Casa de comidas"};
    static const char* const NAMES[] = {"La Albufera", "El Micalet", "Ruzafa",     "El Carmen",
                                        "La Lonja",    "Turia",      "Malvarrosa", "Benimaclet",
                                        "El Cabanyal", "Patraix"};
    static const char* const STREETS[] = {"C. de Colón",
                                          "Av. del Puerto",
                                          "C. de Sueca",
                                          "C. de Cádiz",
                                          "Gran Vía Marqués del Turia",
                                          "C. de la Paz",
                                          "Av. de Blasco Ibáñez"};
    static const Hours HOURS[] = {Hours::dinner, Hours::all_day,       Hours::none,
                                  Hours::cafe,   Hours::closed_monday, Hours::english};
    std::vector<std::string> ids;
    for (int i = 0; i < CITY_PLACES; ++i) {
        const std::string id = place_id_for(index++);
        ordered_json p = ordered_json::object();
        p["place_id"] = id;
        // Six kinds times ten names give exactly 60 distinct pairs. i = 31 gives KINDS[1] and
        // NAMES[5], and with the suffix of the second half "Bar Turia II".
        p["name"] = std::string(KINDS[i % 6]) + " " + NAMES[(i / 6) % 10] + (i >= 30 ? " II" : "");
        p["business_status"] = "OPERATIONAL";
        // Remainders 1 and 3 are Bar and Taberna in KINDS, so reordering that array would need a
        // change here.
        add_map_members(p, id, 39.4699, -0.3763, i % 6 == 1 || i % 6 == 3 ? "bar" : "restaurant");
        if (i % 7 != 3) {
            char phone[16];
            // Each part keeps a fixed width, so the result has 12 characters and fits phone with
            // its terminator.
            std::snprintf(phone, sizeof phone, "96%d %02d %02d %02d", 1 + i % 9, (i * 7) % 100,
                          (i * 13) % 100, (i * 31) % 100);
            p["formatted_phone_number"] = phone;
            p["international_phone_number"] = international(phone);
        }
        // Twenty places have a site, all on one host and told apart by path: i = 3 gets /sitio-4
        // and a mailbox numbered 4.
        if (i % 3 == 0) {
            const std::string path = "/sitio-" + std::to_string(i + 1);
            p["website"] =
                "http://" + std::string(CITY_SITE_HOST) + ":" + std::to_string(site_port) + path;
            const std::string name = p["name"];
            data.sites.push_back(
                {CITY_SITE_HOST, path, 200,
                 page(name, "<h1>" + name + "</h1><p>Cocina valenciana.</p>",
                      "<p>Reservas: reservas" + std::to_string(i + 1) + "@valencia-demo.es</p>")});
        }
        p["formatted_address"] = std::string(STREETS[i % 7]) + ", " + std::to_string(3 + i * 2) +
                                 ", 460" + std::to_string(10 + i % 30) + " València, España";
        if (i % 11 != 5) {
            // Multiples of five get an integer, 4 for even i and 5 for odd; the others get a
            // decimal, so i = 1 gives (35 + 1) / 10 = 3.6. This keeps both JSON number types in
            // use.
            p["rating"] = i % 5 == 0 ? ordered_json(4 + i % 2) : ordered_json((35 + i % 15) / 10.0);
        }
        // A different remainder from the rating's, so either can be absent alone: i = 5 has
        // reviews but no rating, i = 7 the reverse.
        if (i % 13 != 7) {
            p["user_ratings_total"] = 12 + (i * 97) % 3000;
        }
        if (HOURS[i % 6] != Hours::none) {
            p["opening_hours"] = {{"open_now", i % 2 == 0},
                                  {"weekday_text", weekday_text(HOURS[i % 6])}};
        }
        if (i % 4 != 2) {
            // As i % 4 == 2 is left out, the levels are 1, 2 and 4, never 3.
            p["price_level"] = 1 + i % 4;
        }
        data.places.push_back(p);
        ids.push_back(id);
    }
    std::vector<std::vector<std::string>> pages;
    // Takes pages of 20 without checking the end, so CITY_PLACES has to stay a multiple of 20;
    // otherwise the last range would run past ids.
    for (int i = 0; i < CITY_PLACES; i += 20) {
        pages.emplace_back(ids.begin() + i, ids.begin() + i + 20);
    }
    data.queries.emplace_back(std::string(DEMO_CITY_QUERY), std::move(pages));
}

// Plumbers of Madrid, most of them without a shop: they go to their customers and show no
// address, so only a search that asks for such businesses finds them.
void add_trades(DemoData& data, int& index) {
    static constexpr const char* NAMES[] = {
        "Fontanería Ruiz",
        "Fontanero Urgente 24h",
        "Desatascos Lavapiés",
        "Fontanería Hermanos Gil",
        "Reparaciones Agua Madrid",
        "Fontanero Carlos M.",
        "Fontanería La Latina",
        "Instalaciones Sanz",
        "Fontanero Económico",
        "Fontanería y Gas Moreno",
        "Averías Chamberí",
        "Fontanero Pedro Díaz",
        "Fontanería Castellana",
        "Calderas y Agua Vega",
        "Fontanero Retiro",
        "Fontanería Serrano",
        "Fugas Madrid Express",
        "Fontanero Tetuán",
        "Fontanería Álvarez e Hijos",
        "Saneamientos Prieto",
    };
    std::vector<std::string> ids;
    int n = 0;
    for (const char* name : NAMES) {
        const std::string id = place_id_for(index++);
        ordered_json p = ordered_json::object();
        p["place_id"] = id;
        p["name"] = name;
        p["business_status"] = "OPERATIONAL";
        // The groups stay two digits wide only while n is below 30, where 10 + n * 3 reaches 100.
        // n = 4 gives the groups 614, 40, 22 and 24.
        p["formatted_phone_number"] = "6" + std::to_string(10 + n) + " 40 " +
                                      std::to_string(10 + n * 3) + " " + std::to_string(20 + n);
        p["international_phone_number"] =
            international(p["formatted_phone_number"].get<std::string>().c_str());
        add_map_members(p, id, 40.4168, -3.7038, "plumber");
        // Replaces the types set by add_map_members, which include food. Both this line and the
        // erase of geometry must come after that call.
        p["types"] = {"plumber", "point_of_interest", "establishment"};
        // The 2nd, 4th and 5th of each five have no shop: 12 of the 20.
        if (n % 5 == 1 || n % 5 == 3 || n % 5 == 4) {
            // Such a place gets neither geometry nor formatted_address, so nothing in it gives a
            // position.
            p["pure_service_area_business"] = true;
            p.erase("geometry");
        } else {
            p["formatted_address"] =
                "Calle de Toledo, " + std::to_string(10 + n) + ", 28005 Madrid, España";
        }
        if (n % 4 != 3) {
            // Here rating and review count come and go together: n = 12 gives 4.2 and 5 + 84 = 89,
            // while n = 3 has neither.
            p["rating"] = (40 + n % 10) / 10.0;
            p["user_ratings_total"] = 5 + n * 7;
        }
        data.places.push_back(std::move(p));
        ids.push_back(id);
        ++n;
    }
    // The spelled-out outer type makes the 20 ids one single page.
    data.queries.emplace_back(std::string(DEMO_TRADES_QUERY),
                              std::vector<std::vector<std::string>>{ids});
}

}  // namespace

// site_port goes into the website links, while the page entries hold just host and path, so the
// links work only if the pages are served on that port.
DemoData demo_data(int site_port) {
    DemoData data;
    std::vector<std::string> centro_ids, norte_ids, cafe_ids;
    int index = 0;
    // Stores one table row under the next id, adds its site's pages if it has one, and notes the
    // id for the query. Each site belongs to one row, so no page is added twice.
    auto add = [&](const Business& b, std::vector<std::string>& ids) {
        const std::string id = place_id_for(index++);
        data.places.push_back(make_place(b, id, site_port));
        if (b.site >= 0) {
            add_site_pages(data.sites, b.site, b.name);
        }
        ids.push_back(id);
    };
    for (const auto& b : CENTRO) {
        add(b, centro_ids);
    }
    for (const auto& b : NORTE) {
        add(b, norte_ids);
    }
    for (const auto& b : CAFES) {
        add(b, cafe_ids);
    }
    // Shared places appear in the middle of the other lists, as a real search would mix them.
    for (std::size_t i = 0; i < std::size(NORTE_SHARED); ++i) {
        // The list grows with each insert, so positions 1, 3 and 5 put a shared place after each
        // of the first three own ones. Only the id is inserted, as the place itself is already
        // stored with Centro.
        norte_ids.insert(norte_ids.begin() + static_cast<long>(2 * i + 1),
                         centro_ids[NORTE_SHARED[i]]);
    }
    for (std::size_t i = 0; i < std::size(CAFES_SHARED); ++i) {
        // Positions 2 and 5 give two own places, a shared one, two own, a shared one.
        cafe_ids.insert(cafe_ids.begin() + static_cast<long>(3 * i + 2),
                        centro_ids[CAFES_SHARED[i]]);
    }
    auto paged = [](const std::vector<std::string>& ids) {
        std::vector<std::vector<std::string>> pages;
        for (std::size_t i = 0; i < ids.size(); i += 20) {
            // 25 ids give a page of 20 and one of 5: min stops the last page at the end of the
            // list. An empty list gives no pages.
            pages.emplace_back(ids.begin() + static_cast<long>(i),
                               ids.begin() + static_cast<long>(std::min(ids.size(), i + 20)));
        }
        return pages;
    };
    data.queries.emplace_back("restaurantes Madrid Centro", paged(centro_ids));
    data.queries.emplace_back("restaurantes Madrid Norte", paged(norte_ids));
    data.queries.emplace_back("cafeterías Madrid", paged(cafe_ids));
    // Both calls take their ids from index, so swapping them, or moving them above the tables,
    // would change the ids of the places involved.
    add_city(data, index, site_port);
    add_trades(data, index);
    return data;
}

// Hands the places over unchanged, then each query with its pages in order, and lastly gives five
// demo keys an access level each. Nothing is set here for other keys.
void load_demo_data(FakePlacesService& service, const DemoData& data) {
    for (const auto& place : data.places) {
        service.add_place(place);
    }
    for (const auto& [query, pages] : data.queries) {
        service.add_query(query, pages);
    }
    service.set_key_access(DEMO_KEY_INVALID, KeyAccess::invalid);
    service.set_key_access(DEMO_KEY_NEW_ONLY, KeyAccess::new_only);
    service.set_key_access(DEMO_KEY_LEGACY_ONLY, KeyAccess::legacy_only);
    service.set_key_access(DEMO_KEY_NO_BILLING, KeyAccess::billing_disabled);
    service.set_key_access(DEMO_KEY_RESTRICTED, KeyAccess::restricted);
}

void load_demo_dns(FakeDns& dns) {
    // These domains have a mail host of their own name with mx. in front. They cover three of the
    // table's sites, the free mail account and the city's reservation mailboxes.
    for (const char* domain : {"tabernagatosabio.es", "laalacenadelavapies.es", "asadorelfogon.es",
                               "gmail.com", "valencia-demo.es"}) {
        dns.set(domain, {{std::string("mx.") + domain}, {}, false});
    }
    // No mail host but an address: by the rules of SMTP, mail then goes to that address itself. It
    // is the host of site 8, so it has to follow any reordering of SITES.
    dns.set("cafelumbre.es", {{}, {"127.0.0.10"}, false});
    // A single mail host of "." is the null MX, by which a domain declares that it takes no mail,
    // although it has an address here. That address is the host of site 5.
    dns.set("saboresdegalicia.es", {{"."}, {"127.0.0.7"}, false});
    // cafealmendro.es and the rest are not known: "dominio inexistente".
}

}  // namespace varnelo::sim

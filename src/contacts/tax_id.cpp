/*
 * Finds a Spanish tax id in page text and the legal name written beside it. find_tax_id tries each
 * place where a word begins and has id_at read a candidate, which valid_tax_id accepts only when
 * its control character agrees with its digits. An accepted id with a tax word shortly before it
 * wins at once; otherwise the earliest accepted one is used. The chosen position then goes to
 * legal_name_near, which looks around it for a labelled value and, failing that, for a name ending
 * in a company form. Nothing is kept between calls, and positions are byte offsets.
 */
#include "contacts/tax_id.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "common/ascii_text.h"
#include "common/utf8_text.h"

namespace varnelo {
namespace {

// Indexed by the number modulo 23, so the order of the letters is the rule itself.
constexpr std::string_view DNI_LETTERS = "TRWAGMYFPDXBNJZSQVHLCKE";
// X, Y and Z are absent: they start a foreigner's id, which has another control rule.
constexpr std::string_view COMPANY_LETTERS = "ABCDEFGHJNPQRSUVW";
// Indexed by the check value 0 to 9: "J" stands for 0, "A" for 1, "I" for 9.
constexpr std::string_view CIF_CONTROL_LETTERS = "JABCDEFGHI";

bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool alnum(char c) {
    return digit(c) || letter(c);
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), digit);
}

// The remainder modulo 23 picks the letter: 12345678 leaves 14, which gives "Z". `digits` must be
// checked beforehand, since std::stoul throws when the text does not start with a number.
bool valid_person_id(std::string_view digits, char control) {
    return DNI_LETTERS[std::stoul(std::string(digits)) % 23] == control;
}

// Digits at even indexes are doubled and the digits of the result added up (7 gives 14, so 5); the
// others count as they are. For 1234567 that is 2+2+6+4+1+6+5 = 26, and 4 is missing to the next
// ten, so the check value is 4.
bool valid_company_id(char kind, std::string_view digits, char control) {
    int sum = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        const int d = digits[i] - '0';
        sum += i % 2 == 0 ? (2 * d) / 10 + (2 * d) % 10 : d;
    }
    const int c = (10 - sum % 10) % 10;
    // The kind decides how the check value is written: with 4, "B" needs the digit "4", "Q" needs
    // the letter "D", and a kind in neither list, such as "G", takes both.
    const bool letter_only = std::string_view("NPQRSW").find(kind) != std::string_view::npos;
    const bool digit_only = std::string_view("ABEH").find(kind) != std::string_view::npos;
    if (digit(control)) {
        return !letter_only && control - '0' == c;
    }
    return !digit_only && control == CIF_CONTROL_LETTERS[static_cast<std::size_t>(c)];
}

// Digits from `i`, a lone "." allowed between two of them ("12.345.678"); `i` ends after them.
std::string read_digits(std::string_view t, std::size_t& i) {
    std::string out;
    // Stopping at ten digits bounds the work on a long number and still leaves a length that id_at
    // refuses, as it takes only seven or eight.
    while (i < t.size() && out.size() <= 9) {
        if (digit(t[i])) {
            out += t[i++];
        } else if (t[i] == '.' && !out.empty() && i + 1 < t.size() && digit(t[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return out;
}

// Steps over one separator at most, so two in a row still end the id.
void skip_separator(std::string_view t, std::size_t& i) {
    if (i < t.size() && (t[i] == '-' || t[i] == ' ' || t[i] == '.')) {
        ++i;
    }
}

// The id written from `i` on and where it ends, when it is one with a right control character.
std::optional<std::pair<std::string, std::size_t>> id_at(std::string_view t, std::size_t i) {
    if (i >= t.size()) {
        return std::nullopt;
    }
    std::string id;
    std::size_t k = i;
    const char first = t[k];
    if (letter(first)) {
        // Written in capitals, as ids are: a lone "a" before a number is a word.
        if (first != upper(first)) {
            return std::nullopt;
        }
        // Checked before any digits are read, so that most words are dropped at their first
        // letter.
        if (COMPANY_LETTERS.find(first) == std::string_view::npos && first != 'X' && first != 'Y' &&
            first != 'Z') {
            return std::nullopt;
        }
        ++k;
        skip_separator(t, k);
        const std::string digits = read_digits(t, k);
        // Eight digits after a company letter already include the control: "B-12.345.674" becomes
        // "B12345674".
        if (digits.size() == 8 && COMPANY_LETTERS.find(first) != std::string_view::npos) {
            id = first + digits;
        } else if (digits.size() == 7) {
            // With seven digits the control comes apart, and a separator is skipped only when a
            // letter or digit follows it: "X-1234567-L" becomes "X1234567L".
            if (k < t.size() && (t[k] == '-' || t[k] == ' ') && k + 1 < t.size() &&
                alnum(t[k + 1])) {
                ++k;
            }
            // A lower-case control is refused like a lower-case first letter; it is more likely
            // the start of a word.
            if (k >= t.size() || !alnum(t[k]) || t[k] != upper(t[k])) {
                return std::nullopt;
            }
            id = first + digits + t[k++];
        } else {
            return std::nullopt;
        }
    } else if (digit(first)) {
        const std::string digits = read_digits(t, k);
        // Leading zeros must be written out, as a shorter number is not padded.
        if (digits.size() != 8) {
            return std::nullopt;
        }
        if (k < t.size() && (t[k] == '-' || t[k] == ' ') && k + 1 < t.size() && letter(t[k + 1])) {
            ++k;
        }
        if (k >= t.size() || !letter(t[k]) || t[k] != upper(t[k])) {
            return std::nullopt;
        }
        id = digits + t[k++];
    } else {
        return std::nullopt;
    }
    // A letter or digit right behind means this is only the head of a longer code: "12345678ZA"
    // gives nothing.
    if (k < t.size() && alnum(t[k])) {
        return std::nullopt;
    }
    if (!valid_tax_id(id)) {
        return std::nullopt;
    }
    // `k` is one past the control character; find_tax_id resumes its search there and
    // legal_name_near takes it as the end of the id.
    return std::make_pair(std::move(id), k);
}

// Is a tax word ("CIF", "N.I.F.", "NIE", "DNI", "VAT", "IVA", "fiscal") just before `begin`?
bool after_tax_word(std::string_view t, std::size_t begin) {
    // Looks back over 30 bytes at most. Dots are left out of the copy, so "C.I.F." and "CIF" both
    // read "cif".
    const std::size_t from = begin > 30 ? begin - 30 : 0;
    std::string before;
    for (const char c : t.substr(from, begin - from)) {
        if (c != '.') {
            before += ascii_lower(c);
        }
    }
    for (const std::string_view word : {"cif", "nif", "nie", "dni", "vat", "iva", "fiscal"}) {
        if (before.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// ---- legal name ----

// The first code point of `s` is an upper-case letter (ASCII or Latin-1) or a digit.
bool starts_upper(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if ((c >= 'A' && c <= 'Z') || digit(s[0])) {
        return true;
    }
    // In UTF-8 the letters from U+00C0 to U+00FF are the byte C3 and a second one, so the second
    // byte alone tells the case.
    if (c == 0xC3 && s.size() > 1) {
        const auto n = static_cast<unsigned char>(s[1]);
        return n >= 0x80 && n <= 0x9E && n != 0x97;  // À to Þ, not ×
    }
    return false;
}

// Lower case without the accents of Spanish vowels, with a map back to the bytes of `text`.
std::string fold(std::string_view text, std::vector<std::size_t>& origin) {
    // An accented vowel shrinks from two bytes to one, so offsets in the result drift from those
    // in `text`: "Razón" folds to five bytes whose origins are 0, 1, 2, 3 and 5. Anything found in
    // the folded text must go through `origin` before it indexes the real one.
    std::string out;
    origin.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC3 && i + 1 < text.size()) {
            static constexpr std::string_view FROM = "\xa1\xa9\xad\xb3\xba\x81\x89\x8d\x93\x9a";
            static constexpr std::string_view TO = "aeiouaeiou";
            const std::size_t at = FROM.find(text[i + 1]);
            if (at != std::string_view::npos) {
                out += TO[at];
                origin.push_back(i);
                ++i;
                continue;
            }
        }
        out += ascii_lower(static_cast<char>(c));
        origin.push_back(i);
    }
    // One more entry than there are folded bytes, so the end position can be mapped too.
    origin.push_back(text.size());
    return out;
}

// The first match wins, so a longer spelling must stand before its own beginning: with "S.L" ahead
// of "S.L.", the final dot would be lost from the name. Matching is case-sensitive, which keeps
// ordinary words such as "sa" out.
constexpr std::array<std::string_view, 27> COMPANY_FORMS = {"Sociedad Limitada",
                                                            "Sociedad Anónima",
                                                            "Sociedad Cooperativa",
                                                            "S.L.N.E.",
                                                            "S.Coop.",
                                                            "S. Coop.",
                                                            "S.COOP.",
                                                            "S.L.U.",
                                                            "S.L.L.",
                                                            "S.L.P.",
                                                            "S.A.U.",
                                                            "S.Coop",
                                                            "S.L.",
                                                            "S.A.",
                                                            "S.C.",
                                                            "C.B.",
                                                            "SLNE",
                                                            "SLU",
                                                            "SLL",
                                                            "SLP",
                                                            "SAU",
                                                            "S.L",
                                                            "S.A",
                                                            "SL",
                                                            "SA",
                                                            "CB",
                                                            "SC"};

// The company form written at `i`, as a word of its own; 0 when none is.
std::size_t company_form_at(std::string_view t, std::size_t i) {
    // Requiring a space, comma or line break before the form, and no letter or digit after it,
    // keeps "SA" from matching inside "SALA" or "CASA".
    if (i > 0 && t[i - 1] != ' ' && t[i - 1] != ',' && t[i - 1] != '\n') {
        return 0;
    }
    for (const std::string_view form : COMPANY_FORMS) {
        if (t.substr(i, form.size()) == form) {
            const std::size_t end = i + form.size();
            if (end == t.size() || !alnum(t[end])) {
                return form.size();
            }
        }
    }
    return 0;
}

// These may stand inside a name ("Hijos de Trigo"), but name_before_form strips them from its
// front.
bool connector(std::string_view word) {
    const std::string w = ascii_lower(word);
    for (const std::string_view c :
         {"de", "del", "la", "las", "los", "el", "y", "e", "i", "en", "&", "d'", "l'"}) {
        if (w == c) {
            return true;
        }
    }
    return false;
}

// Their final dot belongs to the word and so does not end a sentence in name_before_form.
bool abbreviation(std::string_view word) {
    const std::string w = ascii_lower(word);
    for (const std::string_view a : {"hnos.", "hno.", "cía.", "cia.", "hijos."}) {
        if (w == a) {
            return true;
        }
    }
    return false;
}

// The name that ends in the company form at [form, form_end): the words before it that read as
// part of a name (capitalised, or small joining words), back to the line's start or any other word.
std::optional<std::string> name_before_form(std::string_view t, std::size_t form,
                                            std::size_t form_end) {
    std::size_t cursor = form;
    while (cursor > 0 && t[cursor - 1] == ' ') {
        --cursor;
    }
    // The one comma before the form is stepped over here, because a word ending in a comma stops
    // the walk below: "Talleres Gómez, S.L." would otherwise yield no name.
    if (cursor > 0 && t[cursor - 1] == ',') {
        --cursor;
    }
    std::vector<std::pair<std::size_t, std::string_view>> words;  // start, word; last first
    // Walks back word by word, eight at most, without crossing a line break. In "tienda de
    // Panadería Trigo S.L." it takes "Trigo", "Panadería" and "de", and stops at "tienda"; "de" is
    // then dropped from the front.
    while (words.size() < 8) {
        while (cursor > 0 && t[cursor - 1] == ' ') {
            --cursor;
        }
        if (cursor == 0 || t[cursor - 1] == '\n') {
            break;
        }
        std::size_t start = cursor;
        while (start > 0 && t[start - 1] != ' ' && t[start - 1] != '\n') {
            --start;
        }
        const std::string_view word = t.substr(start, cursor - start);
        const char last = word.back();
        const bool ends_sentence = (last == '.' && !abbreviation(word)) || last == ':' ||
                                   last == ';' || last == ')' || last == '"' || last == ',';
        if (ends_sentence || !(starts_upper(word) || connector(word))) {
            break;
        }
        words.emplace_back(start, word);
        cursor = start;
    }
    // Neither a joining word nor a year starts a name ("© 2024 Panadería Trigo S.L.").
    while (!words.empty() && (connector(words.back().second) || all_digits(words.back().second))) {
        words.pop_back();
    }
    if (words.empty()) {
        return std::nullopt;
    }
    // Cut from the text in one piece, so the inner spaces and the comma before the form stay as
    // written.
    return std::string(t.substr(words.back().first, form_end - words.back().first));
}

// The value after a label's colon: to the end of its line, or to where the text goes on about
// something else (an id, an address, a list).
std::optional<std::string> label_value(std::string_view t, std::size_t i) {
    // Line breaks are skipped as well, since the value may stand in the element after its label.
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t')) {
        ++i;
    }
    std::size_t end = i;
    while (end < t.size() && t[end] != '\n' && t[end] != ';' && t[end] != '|' && t[end] != '(') {
        ++end;
    }
    std::string_view value = t.substr(i, end - i);
    // Each marker cuts what the ones before it left, so the value ends at the earliest of them
    // whatever their order in the list.
    for (const std::string_view stop : {" - ", " – ", " — ", " · ", "CIF", "NIF", "C.I.F", "N.I.F",
                                        "NIE", "DNI", " con ", " y domicilio", " domiciliad"}) {
        value = value.substr(0, value.find(stop));
    }
    // A comma ends it, unless a company form follows ("Talleres Gómez, S.L.").
    for (std::size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',', comma + 1)) {
        std::size_t next = comma + 1;
        while (next < value.size() && value[next] == ' ') {
            ++next;
        }
        // `value` is a view into `t`, so the pointer difference is its offset there.
        // company_form_at needs the whole text to see the characters around the form. In "Talleres
        // Gómez, S.L., Calle Mayor" the first comma is passed over and the second one cuts.
        const std::size_t at = static_cast<std::size_t>(value.data() - t.data()) + next;
        if (company_form_at(t, at) == 0) {
            value = value.substr(0, comma);
            break;
        }
    }
    value = trim(value);
    while (!value.empty() && (value.back() == ',' || value.back() == ':')) {
        value.remove_suffix(1);
        value = trim(value);
    }
    // Sizes are in bytes. A single character, a long paragraph or a lower-case start is not taken
    // for a name.
    if (value.size() < 2 || value.size() > 150 || !starts_upper(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// Zero for a position inside the range or at its edges. For a range from 40 to 49, position 10 is
// 30 away and position 60 is 11 away.
std::size_t distance(std::size_t a, std::size_t begin, std::size_t end) {
    return a < begin ? begin - a : (a > end ? a - end : 0);
}

}  // namespace

bool valid_tax_id(std::string_view id) {
    if (id.size() != 9) {
        return false;
    }
    const char first = id[0];
    const char control = id[8];
    if (digit(first)) {
        return all_digits(id.substr(0, 8)) && valid_person_id(id.substr(0, 8), control);
    }
    // The letter stands for a leading digit, X for 0, Y for 1 and Z for 2, and the person's rule
    // then applies: "X1234567L" is checked as 01234567, which leaves 19, the index of "L".
    if (first == 'X' || first == 'Y' || first == 'Z') {
        const std::string digits =
            std::string(1, static_cast<char>('0' + (first - 'X'))) + std::string(id.substr(1, 7));
        return all_digits(id.substr(1, 7)) && valid_person_id(digits, control);
    }
    if (COMPANY_LETTERS.find(first) != std::string_view::npos) {
        // The order of the tests matters: valid_company_id reads seven characters as digits
        // without checking them.
        return all_digits(id.substr(1, 7)) && (digit(control) || letter(control)) &&
               valid_company_id(first, id.substr(1, 7), control);
    }
    return false;
}

// Needs begin <= end <= text.size(). A labelled value beats a company form even when the form is
// nearer; distance decides only among finds of the same sort.
std::optional<std::string> legal_name_near(std::string_view text, std::size_t begin,
                                           std::size_t end) {
    std::size_t from = begin > 300 ? begin - 300 : 0;
    std::size_t to = std::min(text.size(), end + 300);
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Both cuts move forward past them, so
    // the window never starts or ends inside a character of valid text.
    while (from < begin && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;
    }
    while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) {
        ++to;
    }
    const std::string_view window = text.substr(from, to - from);
    const std::size_t id_begin = begin - from;
    const std::size_t id_end = end - from;

    std::vector<std::size_t> origin;
    const std::string folded = fold(window, origin);
    std::optional<std::string> best;
    std::size_t best_distance = std::string::npos;
    for (const std::string_view label : {"razon social", "denominacion social", "titular"}) {
        for (std::size_t at = folded.find(label); at != std::string::npos;
             at = folded.find(label, at + 1)) {
            std::size_t colon = at + label.size();
            while (colon < folded.size() && folded[colon] == ' ') {
                ++colon;
            }
            // Without a colon the word is plain prose, as in "el titular de la web", and the
            // search goes on.
            if (colon >= folded.size() || folded[colon] != ':') {
                continue;
            }
            const std::size_t d = distance(origin[at], id_begin, id_end);
            // The distance is compared first, so the value is read only for a nearer label; at
            // equal distance the earlier find stays. `best_distance` changes only with a usable
            // value and so is still at its maximum when the company forms are tried.
            if (d < best_distance) {
                if (auto value = label_value(window, origin[colon] + 1)) {
                    best = std::move(value);
                    best_distance = d;
                }
            }
        }
    }
    if (best) {
        return best;
    }
    for (std::size_t i = 0; i < window.size(); ++i) {
        const std::size_t length = company_form_at(window, i);
        if (length == 0) {
            continue;
        }
        const std::size_t d = distance(i, id_begin, id_end);
        if (d < best_distance) {
            if (auto name = name_before_form(window, i, i + length)) {
                best = std::move(name);
                best_distance = d;
            }
        }
        // Together with the loop's own step this continues right after the form.
        i += length - 1;
    }
    return best;
}

std::optional<TaxIdFound> find_tax_id(std::string_view text) {
    std::optional<std::pair<std::size_t, std::pair<std::string, std::size_t>>> first;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An id is tried only at the start of a run of letters and digits, never from the middle
        // of a longer code.
        if (!alnum(text[i]) || (i > 0 && alnum(text[i - 1]))) {
            continue;
        }
        // "ESB12345678": the id of the intra-EU VAT number.
        std::optional<std::pair<std::string, std::size_t>> found;
        if (upper(text[i]) == 'E' && i + 1 < text.size() && upper(text[i + 1]) == 'S') {
            std::size_t k = i + 2;
            if (k < text.size() && (text[k] == '-' || text[k] == ' ')) {
                ++k;
            }
            found = id_at(text, k);
        }
        // When the prefix leads to nothing, the same place is read again as an id without one.
        if (!found) {
            found = id_at(text, i);
        }
        if (!found) {
            continue;
        }
        if (after_tax_word(text, i)) {
            return TaxIdFound{found->first, legal_name_near(text, i, found->second)};
        }
        // Kept as a fallback while later ids are searched for one that follows a tax word.
        if (!first) {
            first = std::make_pair(i, *found);
        }
        // The loop's increment then lands on the first character after the id.
        i = found->second - 1;
    }
    if (!first) {
        return std::nullopt;
    }
    return TaxIdFound{first->second.first,
                      legal_name_near(text, first->first, first->second.second)};
}

}  // namespace varnelo

/*
 * Lets an interrupted run be continued, or its paid records be saved. journal_plan_line() stores
 * the choices a run was started with; find_run_journal() reads the journal under its lock,
 * rebuilds the plan and decides whether this program and API key may continue it.
 * merge_run_journal() is the other way out: it saves the records to the plan's file, or to a
 * recovery file if that fails, and only then removes the journal. The JSON member names and array
 * orders written here are the ones read back here, so both sides must change together.
 */
#include "run/run_resume.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <vector>

#include "common/platform.h"
#include "common/version.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "run/lead_filters.h"

namespace varnelo {

namespace {

using nlohmann::json;

// These two words are stored in the journal, and plan_from_line() refuses any other, so changing
// one would make existing journals impossible to continue.
const char* service_name(PlacesService service) {
    return service == PlacesService::places_new ? "new" : "legacy";
}

// A result file name as Start makes them: one name in data/, never a path.
bool plain_file_name(const std::string& name, ResultFormat format) {
    // The length 2 is given because the literal contains a NUL: without it the view would end
    // there and only the slash would be looked for.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return false;
    }
    // The size check refuses a name that is nothing but the extension.
    return name.size() > format_extension(format).size() && has_format_extension(name, format);
}

// Returns false for a missing member or one that is not a boolean, leaving `out` as it was. find()
// on a JSON value that is not an object gives end(), so a malformed parent ends here too, without
// an exception.
bool read_bool(const json& object, const char* name, bool& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) {
        return false;
    }
    out = it->get<bool>();
    return true;
}

// Null and absent differ: null is how journal_plan_line() writes "no value" and succeeds with
// `out` empty, while an absent member means the line is incomplete and fails.
bool read_optional_number(const json& object, const char* name, std::optional<double>& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return false;
    }
    if (it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_number()) {
        return false;
    }
    out = it->get<double>();
    return true;
}

// The zone of an area run: absent or null for a normal run; looked up already, so it is not paid
// for again.
json area_member(const std::optional<AreaZone>& area) {
    // A zone without its rectangle is written as null, the same as no zone, since the rectangle is
    // what read_area() needs to rebuild it.
    if (!area || !area->rect) {
        return nullptr;
    }
    const GeoRect& r = *area->rect;
    // The numbers carry no names, so their order is the format: south, west, north, east here, and
    // latitude, longitude, radius in km for the circle. read_area() takes them by position.
    json out{{"text", area->text}, {"rect", {r.south, r.west, r.north, r.east}}};
    if (area->circle) {
        const GeoCircle& c = *area->circle;
        out["circle"] = {c.latitude, c.longitude, c.radius_km};
    }
    return out;
}

// Fails by returning false when an array has the wrong length, and by throwing when a member is
// missing or of the wrong kind; plan_from_line() catches the latter. `out` is set only once the
// whole zone has been read, so a failure does not leave half of one in it.
bool read_area(const json& line, std::optional<AreaZone>& out) {
    const auto it = line.find("area");
    if (it == line.end() || it->is_null()) {
        out.reset();
        return true;
    }
    const json& rect = it->at("rect");
    if (!rect.is_array() || rect.size() != 4) {
        return false;
    }
    AreaZone zone;
    zone.text = it->at("text").get<std::string>();
    zone.rect = GeoRect{rect[0].get<double>(), rect[1].get<double>(), rect[2].get<double>(),
                        rect[3].get<double>()};
    if (const auto circle = it->find("circle"); circle != it->end() && !circle->is_null()) {
        if (!circle->is_array() || circle->size() != 3) {
            return false;
        }
        zone.circle = GeoCircle{(*circle)[0].get<double>(), (*circle)[1].get<double>(),
                                (*circle)[2].get<double>()};
    }
    out = std::move(zone);
    return true;
}

// The plan of a plan line; nothing when a member is missing or of the wrong kind.
std::optional<RunPlan> plan_from_line(const json& line) {
    // at() and get() throw on a missing member or a wrong kind, so the catch at the end turns
    // every such case into "no plan" and the reads need no checks of their own.
    try {
        RunPlan plan;
        for (const auto& keyword : line.at("keywords")) {
            plan.keywords.push_back(keyword.get<std::string>());
        }
        plan.filename = line.at("file").get<std::string>();
        const auto format = format_from_name(line.at("format").get<std::string>());
        // The file name comes from disk and is later joined to the data folder, so it must pass
        // plain_file_name() before the plan is accepted. The format is checked first because the
        // extension test needs it.
        if (plan.keywords.empty() || !format || !plain_file_name(plan.filename, *format)) {
            return std::nullopt;
        }
        plan.output_format = *format;
        const std::string service = line.at("service").get<std::string>();
        if (service != "new" && service != "legacy") {
            return std::nullopt;
        }
        plan.service = service == "new" ? PlacesService::places_new : PlacesService::legacy;
        if (!read_optional_number(line, "max_cost", plan.max_cost)) {
            return std::nullopt;
        }
        const json& filters = line.at("filters");
        if (!read_bool(filters, "skip_closed", plan.filters.skip_closed) ||
            !read_bool(filters, "require_phone", plan.filters.require_phone) ||
            !read_bool(filters, "require_website", plan.filters.require_website) ||
            !read_bool(filters, "without_website", plan.filters.without_website) ||
            !read_optional_number(filters, "min_rating", plan.filters.min_rating)) {
            return std::nullopt;
        }
        // A field name this program does not know refuses the whole plan; skipping it would
        // continue the run with fewer columns than it began with.
        for (const auto& name : line.at("fields")) {
            const auto key = field_key_from_name(name.get<std::string>());
            if (!key) {
                return std::nullopt;
            }
            plan.fields[static_cast<int>(*key)] = true;
        }
        const json& settings = line.at("settings");
        for (const auto& info : SETTING_TABLE) {
            // A journal from before a setting existed ran with its default.
            plan.settings[setting_index(info.setting)] =
                settings.contains(info.name) ? settings.at(info.name).get<std::string>()
                                             : std::string(info.default_text);
        }
        if (!read_bool(line, "records_from_search", plan.records_from_search)) {
            return std::nullopt;
        }
        if (!read_area(line, plan.area)) {
            return std::nullopt;
        }
        // A journal from before these members searched without either.
        plan.scope.service_area = false;
        if (line.contains("service_area") &&
            !read_bool(line, "service_area", plan.scope.service_area)) {
            return std::nullopt;
        }
        // Absent or null leaves the search without a category. A value that is not a string throws
        // and so refuses the plan.
        if (const auto type = line.find("category"); type != line.end() && !type->is_null()) {
            plan.scope.included_type = type->get<std::string>();
        }
        // Comes last because it works on the finished plan: the zone and the filters must both
        // have been read. The circle and the service-area note are not among the filters stored in
        // the journal line.
        apply_area_filters(plan);
        return plan;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether version `a` ("1.4.2") is later than `b`; parts that are not numbers count as 0.
bool later_version(std::string_view a, std::string_view b) {
    // Splits at the dots and reads the leading digits of each part: "1.10.2" gives 1, 10, 2, and a
    // part such as "4b" gives 4.
    const auto parts = [](std::string_view text) {
        std::vector<long> out;
        while (!text.empty()) {
            const std::size_t dot = text.find('.');
            const std::string part(text.substr(0, dot));
            char* end = nullptr;
            const long value = std::strtol(part.c_str(), &end, 10);
            out.push_back(end == part.c_str() ? 0 : value);
            if (dot == std::string_view::npos) {
                break;
            }
            text.remove_prefix(dot + 1);
        }
        return out;
    };
    auto x = parts(a);
    auto y = parts(b);
    // Pads the shorter version with zeros, so "1.4" and "1.4.0" are equal. The vectors then
    // compare number by number, which puts 1.10 after 1.9, where comparing the texts would not.
    const std::size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    return x > y;
}

// Gives an empty string when the member is missing or not a string, so callers can compare or
// print the result without a check.
std::string text_member(const json& line, const char* name) {
    const auto it = line.find(name);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Makes a short mark by which a journal can be matched to its API key without storing the key. The
// fixed prefix makes it differ from a plain SHA-256 of the key; changing the prefix or the length
// would make existing journals look as if they belonged to another key. It is empty when the
// digest fails.
std::string api_key_tag(std::string_view api_key) {
    const std::string salted = "varnelo-run-journal\n" + std::string(api_key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(salted.data(), salted.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string tag;
    // 64 bits: enough to tell keys apart, far too few to search for the key.
    for (unsigned int i = 0; i < 8 && i < length; ++i) {
        // High half of the byte first: 0x3F becomes "3f". Eight bytes make 16 characters.
        tag += hex[digest[i] >> 4];
        tag += hex[digest[i] & 0xF];
    }
    return tag;
}

// The counterpart of plan_from_line(). A new member that the reader insists on would refuse the
// journals already on disk, so it needs a fallback there, as "service_area" and the settings have.
// Fields are stored by name, not by position, so reordering the table does not change their
// meaning.
json journal_plan_line(const RunPlan& plan, std::string_view api_key) {
    json fields = json::array();
    for (const auto& info : FIELD_TABLE) {
        if (is_on(plan.fields, info.key)) {
            fields.push_back(std::string(info.name));
        }
    }
    json settings = json::object();
    for (const auto& info : SETTING_TABLE) {
        settings[std::string(info.name)] = plan.settings[setting_index(info.setting)];
    }
    const auto optional_number = [](const std::optional<double>& value) {
        return value ? json(*value) : json(nullptr);
    };
    return json{
        {"type", "plan"},
        {"version", RUN_JOURNAL_VERSION},
        {"program", std::string(APP_VERSION)},
        {"keywords", plan.keywords},
        {"file", plan.filename},
        {"format", std::string(format_name(plan.output_format))},
        {"fields", std::move(fields)},
        {"service", service_name(plan.service)},
        {"settings", std::move(settings)},
        {"max_cost", optional_number(plan.max_cost)},
        {"filters",
         {{"skip_closed", plan.filters.skip_closed},
          {"require_phone", plan.filters.require_phone},
          {"require_website", plan.filters.require_website},
          {"without_website", plan.filters.without_website},
          {"min_rating", optional_number(plan.filters.min_rating)}}},
        {"records_from_search", plan.records_from_search},
        {"area", area_member(plan.area)},
        {"service_area", plan.scope.service_area},
        {"category", plan.scope.included_type ? json(*plan.scope.included_type) : json(nullptr)},
        {"key", api_key_tag(api_key)},
    };
}

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present. An error while looking counts as absent.
bool run_journal_present(const std::filesystem::path& program_folder) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(program_folder / RUN_JOURNAL_FILE_NAME, ec);
    return !ec && std::filesystem::exists(status);
}

FoundJournal find_run_journal(const std::filesystem::path& program_folder,
                              const std::optional<std::string>& api_key, bool hold,
                              bool keep_records) {
    FoundJournal found;
    if (!run_journal_present(program_folder)) {
        return found;
    }
    // Set before anything is read, so an exception or any of the refusals below leaves the journal
    // as not resumable. Only the last branch makes it resumable.
    found.state = FoundJournal::State::not_resumable;
    try {
        JournalLock::Result taken = JournalLock::Result::absent;
        found.lock = JournalLock::take(program_folder, taken);
        // The file was there a moment ago but may have gone before the lock was taken; that is
        // treated as no journal, not as an error.
        if (taken == JournalLock::Result::absent) {
            found.state = FoundJournal::State::none;
            return found;
        }
        if (taken == JournalLock::Result::in_use) {
            found.state = FoundJournal::State::in_use;
            return found;
        }
        found.contents = read_run_journal(*found.lock, keep_records);
        // A caller that only wants to look gives the lock back once the contents are in memory.
        // One that goes on to continue the run passes `hold`, so that the journal stays locked in
        // between.
        if (!hold) {
            found.lock.reset();
        }
    } catch (const std::exception& e) {
        found.problem =
            std::string("⚠️ No se pudo leer el diario de la ejecución interrumpida: ") +
            e.what();
        found.unreadable = true;
        return found;
    }
    const JournalContents& contents = found.contents;
    found.done = contents.done.size();
    if (contents.places) {
        found.total = contents.places->size();
    } else {
        // Still searching: the pages of the search under way list places too.
        std::set<std::string> listed;
        for (const auto& search : contents.searches) {
            for (const auto& place : search.places) {
                listed.insert(place.id);
            }
        }
        for (const auto& page : contents.pages) {
            for (const auto& place : page.places) {
                listed.insert(place.id);
            }
        }
        // The set counts a place once however many keywords list it: two searches of 60 places
        // with 10 in common give 110.
        found.total = listed.size();
    }
    found.paid = contents.unsaved_records().size();
    const json& line = contents.plan;
    if (line.is_object()) {
        found.plan = plan_from_line(line);
    }
    // Filled in even when the run turns out not to be resumable, since merge_run_journal() names
    // the file in its messages.
    if (found.plan) {
        found.filename = found.plan->filename;
    }
    const std::string program = line.is_object() ? text_member(line, "program") : std::string();
    // `version` is the form of the journal and `program` the release that wrote it. Continuing
    // needs both to be equal to this program's, while a later value in either is enough to leave
    // the journal alone.
    const bool same_form =
        line.is_object() && line.contains("version") && line["version"] == RUN_JOURNAL_VERSION;
    const bool newer_form = line.is_object() && line.contains("version") &&
                            line["version"].is_number_integer() &&
                            line["version"].get<long long>() > RUN_JOURNAL_VERSION;
    // The order of these checks decides which reason the user reads. Versions go first because a
    // journal in another form may well give no plan, and would otherwise be reported as damaged.
    // The key goes last, as it matters only for a journal that could be continued.
    if (line.is_object() && (newer_form || later_version(program, APP_VERSION))) {
        // Its records may be in a form this version does not know: a newer one continues it.
        found.state = FoundJournal::State::newer;
        found.problem =
            "⚠️ La ejecución interrumpida es de una versión más reciente del "
            "programa (" +
            (program.empty() ? std::string("desconocida") : program) +
            "): su diario se deja como está";
    } else if (line.is_object() && (!same_form || program != APP_VERSION)) {
        // The state stays not_resumable, not newer, so merge_run_journal() may still save the
        // records of an older version's journal.
        found.problem = "⚠️ La ejecución interrumpida es de otra versión del programa (" +
                        (program.empty() ? std::string("desconocida") : program) +
                        "): no se puede continuar";
    } else if (!found.plan || contents.damaged_lines > 0) {
        found.problem = "⚠️ El diario de la ejecución interrumpida está dañado (" +
                        std::to_string(contents.damaged_lines) +
                        " líneas ilegibles): no se puede continuar";
    } else if (!api_key || api_key->empty()) {
        found.problem =
            "⚠️ La ejecución interrumpida no se puede continuar: no se ha cargado la API Key";
    } else if (text_member(line, "key") != api_key_tag(*api_key)) {
        found.problem =
            "⚠️ La ejecución interrumpida se hizo con otra API Key: no se puede continuar";
    } else {
        found.state = FoundJournal::State::resumable;
    }
    return found;
}

// For example "12 de 40 negocios terminados, 15 pagados". The last number counts the records not
// yet saved, finished or not, so it can exceed the first.
std::string journal_counts(const FoundJournal& found) {
    return std::to_string(found.done) + " de " + std::to_string(found.total) +
           " negocios terminados, " + std::to_string(found.paid) + " pagados";
}

std::string resume_question(const FoundJournal& found) {
    return "Se encontró una ejecución interrumpida de '" + found.filename + "' (" +
           journal_counts(found) + "). ¿Continuarla?";
}

namespace {

// The two lists run in parallel and must grow together: place_ids[i] belongs to records[i]. The id
// is kept apart because a record may come without its own.
struct RecordsToKeep {
    std::vector<BusinessData> records;
    std::vector<std::string> place_ids;  // of each record
};

// The records of `found` to give up to its file: the finished ones as they are, the others
// through the plan's filters, none already in the file.
RecordsToKeep records_to_keep(const std::filesystem::path& program_folder,
                              const FoundJournal& found, LogSink& log) {
    // Reading the ids already in the file makes a repeated merge harmless: if the journal could
    // not be removed after a save, the next attempt skips the places it finds there.
    std::set<std::string> in_file;
    if (found.plan) {
        in_file = load_existing_place_ids(data_folder(program_folder), found.plan->filename,
                                          found.plan->output_format, log);
    }
    std::optional<LeadSieve> sieve;
    if (found.plan) {
        sieve.emplace(found.plan->filters, log);
    }
    RecordsToKeep kept;
    for (auto& unsaved : found.contents.unsaved_records()) {
        BusinessData& record = unsaved.record;
        // Looks for both the id the journal keeps and the one inside the record, if it has one;
        // either match is enough to skip it.
        if (in_file.count(unsaved.place_id) ||
            (record.place_id && in_file.count(*record.place_id))) {
            continue;
        }
        // A finished record went through the filters during the run. An unfinished one was paid
        // for but not yet sifted, so it gets the same treatment now; without a plan there are no
        // filters to apply and it is kept.
        if (!unsaved.finished && sieve) {
            const auto& keywords = found.plan->keywords;
            // The phrase stored with the record wins; otherwise the keyword of its step is used,
            // or an empty text when the step lies beyond the plan's keywords.
            const std::string phrase =
                !unsaved.phrase.empty()
                    ? unsaved.phrase
                    : (unsaved.step < keywords.size() ? keywords[unsaved.step] : std::string());
            // A copy, because keep() may change the record while it still needs the name for its
            // log line.
            const std::string name = record.title;
            if (!sieve->keep(record, phrase, name, found.plan->fields)) {
                continue;
            }
        }
        kept.records.push_back(std::move(record));
        kept.place_ids.push_back(unsaved.place_id);
    }
    return kept;
}

// A journal still locked is removed through its lock, and one whose lock was given back by its
// path. A failure through the lock is only logged: by now the records have been dealt with, so the
// merge still counts as done.
void remove_journal(const std::filesystem::path& program_folder, const FoundJournal& found,
                    LogSink& log) {
    if (!found.lock) {
        remove_run_journal(program_folder, log);
        return;
    }
    try {
        found.lock->remove();
    } catch (const std::exception& e) {
        log.log(std::string("⚠️ Error eliminando el diario de la ejecución: ") + e.what());
    }
}

}  // namespace

// Returns true when there is no journal or its records have been dealt with, and false when it has
// to stay. The early returns come before any saving, so a journal that is in use, newer or
// unreadable is left untouched.
bool merge_run_journal(const std::filesystem::path& program_folder, const FoundJournal& found,
                       LogSink& log) {
    if (found.state == FoundJournal::State::none) {
        return true;
    }
    if (found.state == FoundJournal::State::in_use) {
        log.log(std::string(JOURNAL_IN_USE_LINE));
        return false;
    }
    if (found.state == FoundJournal::State::newer) {
        // Nothing is logged here: find_run_journal() has already put the explanation in `problem`.
        return false;
    }
    if (found.unreadable) {
        // Its records cannot be had: it stays where it is rather than be lost.
        log.log("⚠️ El diario de la ejecución interrumpida se deja como está");
        return false;
    }
    // A run that had saved its data before it stopped has nothing left to give, so the file is not
    // even read for ids.
    const RecordsToKeep kept =
        found.contents.saved ? RecordsToKeep{} : records_to_keep(program_folder, found, log);
    const std::vector<BusinessData>& records = kept.records;
    if (!records.empty()) {
        const std::string where = found.filename.empty() ? std::string("?") : found.filename;
        bool saved = false;
        if (found.plan) {
            const RunPlan& plan = *found.plan;
            // An exception here does not end the merge: `saved` stays false and the records go to
            // the recovery file below.
            try {
                save_result_file(
                    plan.output_format,
                    data_folder(program_folder) / platform::path_from_utf8(plan.filename), records,
                    plan.fields, true, log, kept.place_ids);
                log.log("💾 " + std::to_string(records.size()) +
                        " registros de la ejecución interrumpida guardados en: data/" +
                        plan.filename);
                saved = true;
            } catch (const std::exception& e) {
                log.log(std::string("❌ Error guardando los datos de la ejecución interrumpida (") +
                        where + "): " + e.what());
            }
        }
        if (!saved) {
            // No plan to tell the file and the fields, or the file refused them: every field
            // is kept apart.
            try {
                FieldSelection every{};
                every.fill(true);
                const auto recovery = save_recovery_file(program_folder, records, every);
                log.log("💾 Datos recuperados guardados en: " + platform::utf8_of(recovery));
            } catch (const std::exception& e) {
                log.log(std::string("❌ Error guardando los datos de la ejecución interrumpida (") +
                        where + "): " + e.what());
                // Neither file could be written, so the journal holds the only copy of the paid
                // records. Returning here skips its removal and lets a later merge try again.
                return false;
            }
        }
    } else if (found.contents.saved) {
        log.log("ℹ️ La ejecución interrumpida ya había guardado sus datos");
    } else {
        log.log("ℹ️ La ejecución interrumpida no tenía negocios terminados");
    }
    // Must stay after the saving: reached only when the records are in a file or there were none
    // to write.
    remove_journal(program_folder, found, log);
    return true;
}

}  // namespace varnelo

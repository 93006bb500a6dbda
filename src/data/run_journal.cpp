#include "data/run_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "common/platform.h"
#include "data/safe_file.h"

namespace varnelo {

namespace {

using nlohmann::json;

// record_to_json indexes this by the enum's numeric value, so the order has to follow the
// enumerators. The spellings have to be ones business_status_from_name knows, or the record is
// refused when read back.
constexpr std::string_view STATUS_NAMES[] = {"OPERATIONAL", "CLOSED_TEMPORARILY",
                                             "CLOSED_PERMANENTLY"};

// Keeps whole numbers and doubles apart in the file: 4 is written as 4 and 4.0 as 4.0, so
// number_from_json restores the same alternative.
json number_to_json(const Number& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number.value)) {
        return *whole;
    }
    return std::get<double>(number.value);
}

// Gives nothing for any value that is no JSON number, null and numeric strings such as "4.5"
// included; the callers then refuse the whole record.
std::optional<Number> number_from_json(const json& value) {
    if (value.is_number_integer()) {
        return Number{value.get<std::int64_t>()};
    }
    if (value.is_number_float()) {
        return Number{value.get<double>()};
    }
    return std::nullopt;
}

// A record member as the journal writes it; absent members are left out.
void put(json& out, std::string_view name, const std::string& value) {
    out[std::string(name)] = value;
}

template <typename T>
void put(json& out, std::string_view name, const std::optional<T>& value) {
    if (value) {
        out[std::string(name)] = *value;
    }
}

void put(json& out, std::string_view name, const std::optional<Number>& value) {
    if (value) {
        out[std::string(name)] = number_to_json(*value);
    }
}

void put(json& out, std::string_view name, const std::optional<Coordinates>& value) {
    if (value) {
        out[std::string(name)] =
            json::array({number_to_json(value->latitude), number_to_json(value->longitude)});
    }
}

void put(json& out, std::string_view name, const std::optional<BusinessStatus>& value) {
    if (value) {
        out[std::string(name)] = STATUS_NAMES[static_cast<int>(*value)];
    }
}

// Reads a present member back; one of the wrong type makes the record unreadable.
bool read(const json& in, std::string& value) {
    if (!in.is_string()) {
        return false;
    }
    value = in.get<std::string>();
    return true;
}

bool read(const json& in, std::optional<std::string>& value) {
    if (!in.is_string()) {
        return false;
    }
    value = in.get<std::string>();
    return true;
}

bool read(const json& in, std::optional<std::int64_t>& value) {
    if (!in.is_number_integer()) {
        return false;
    }
    value = in.get<std::int64_t>();
    return true;
}

bool read(const json& in, std::optional<Number>& value) {
    value = number_from_json(in);
    return value.has_value();
}

bool read(const json& in, std::optional<Coordinates>& value) {
    if (!in.is_array() || in.size() != 2) {
        return false;
    }
    auto latitude = number_from_json(in[0]);
    auto longitude = number_from_json(in[1]);
    if (!latitude || !longitude) {
        return false;
    }
    value = Coordinates{*latitude, *longitude};
    return true;
}

bool read(const json& in, std::optional<BusinessStatus>& value) {
    if (!in.is_string()) {
        return false;
    }
    value = business_status_from_name(in.get<std::string>());
    return value.has_value();
}

json place_to_json(const JournalPlace& place) {
    json out = json::object();
    out["id"] = place.id;
    out["name"] = place.name;
    out["phrase"] = place.phrase;
    if (place.search_record) {
        out["record"] = record_to_json(*place.search_record);
    }
    return out;
}

// The id, name and phrase are required, the record is optional. A record that is there but cannot
// be read refuses the place, rather than loading it as if it had none.
std::optional<JournalPlace> place_from_json(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto id = value.find("id");
    const auto name = value.find("name");
    const auto phrase = value.find("phrase");
    if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string() ||
        phrase == value.end() || !phrase->is_string()) {
        return std::nullopt;
    }
    JournalPlace place{id->get<std::string>(), name->get<std::string>(), phrase->get<std::string>(),
                       std::nullopt};
    if (const auto record = value.find("record"); record != value.end()) {
        place.search_record = record_from_json(*record);
        if (!place.search_record) {
            return std::nullopt;
        }
    }
    return place;
}

// One unreadable place refuses the whole list. Skipping it would shift the places after it, and
// "fetched" and "done" lines refer to places by their position.
std::optional<std::vector<JournalPlace>> places_from_json(const json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<JournalPlace> places;
    for (const auto& item : value) {
        auto place = place_from_json(item);
        if (!place) {
            return std::nullopt;
        }
        places.push_back(std::move(*place));
    }
    return places;
}

// Needs exactly four numbers and keeps their order; whole numbers are accepted and become doubles,
// so [1, 2.5, 3, 4] reads as 1.0, 2.5, 3.0, 4.0.
std::optional<JournalRect> rect_from_json(const json& value) {
    if (!value.is_array() || value.size() != 4) {
        return std::nullopt;
    }
    JournalRect rect{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number()) {
            return std::nullopt;
        }
        rect[i] = value[i].get<double>();
    }
    return rect;
}

// All or nothing, like places_from_json: a single item that is no string refuses the list.
std::optional<std::vector<std::string>> strings_from_json(const json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The parser stores a whole number without a minus sign as unsigned, so 0 and 7 pass, while -1,
// 2.0 and "3" give nothing, as does an absent member.
std::optional<std::size_t> index_of(const json& line, const char* name) {
    const auto it = line.find(name);
    if (it == line.end() || !it->is_number_unsigned()) {
        return std::nullopt;
    }
    return it->get<std::size_t>();
}

// The places of a line's member `name`; nothing when it is missing or unreadable.
std::optional<std::vector<JournalPlace>> line_places(const json& line, const char* name) {
    return line.contains(name) ? places_from_json(line[name]) : std::nullopt;
}

// Each reads one line of its type into `contents`; false when the line is not readable.
bool take_plan(const json& line, JournalContents& contents) {
    contents.plan = line;
    return true;
}

bool take_search(const json& line, JournalContents& contents) {
    const auto step = index_of(line, "step");
    const auto found = index_of(line, "found");
    auto places = line_places(line, "places");
    if (!step || !found || !places) {
        return false;
    }
    JournalSearch search;
    search.step = *step;
    search.found = *found;
    search.answered = line.value("answered", false);
    search.failed = line.value("failed", false);
    search.places = std::move(*places);
    contents.searches.push_back(std::move(search));
    return true;
}

bool take_places(const json& line, JournalContents& contents) {
    const auto total = index_of(line, "total_found");
    auto places = line_places(line, "places");
    if (!total || !places) {
        return false;
    }
    contents.total_found = *total;
    contents.places = std::move(*places);
    return true;
}

// The place index of a "fetched" or "done" line and its record (none when the line has none);
// false when either is unreadable.
bool indexed_record(const json& line, std::size_t& index, std::optional<BusinessData>& record) {
    const auto found = index_of(line, "index");
    if (!found) {
        return false;
    }
    index = *found;
    if (const auto it = line.find("record"); it != line.end()) {
        record = record_from_json(*it);
        if (!record) {
            return false;
        }
    }
    return true;
}

bool take_fetched(const json& line, JournalContents& contents) {
    std::size_t index = 0;
    std::optional<BusinessData> record;
    if (!indexed_record(line, index, record) || !record) {
        return false;
    }
    contents.fetched[index] = std::move(*record);
    return true;
}

bool take_done(const json& line, JournalContents& contents) {
    std::size_t index = 0;
    std::optional<BusinessData> record;
    if (!indexed_record(line, index, record)) {
        return false;
    }
    contents.done[index] = std::move(record);
    return true;
}

bool take_saved(const json&, JournalContents& contents) {
    contents.saved = true;
    return true;
}

// Its spending is read from every line, as it is from this one.
bool take_spent(const json&, JournalContents&) {
    return true;
}

// Its price is in the line's spending already; the price must still be readable.
bool take_bill(const json& line, JournalContents&) {
    const auto price = line.find("price");
    return price != line.end() && price->is_number() && price->get<double>() >= 0.0;
}

bool take_page(const json& line, JournalContents& contents) {
    const auto step = index_of(line, "step");
    const auto page = index_of(line, "page");
    auto places = line_places(line, "places");
    if (!step || !page || !places) {
        return false;
    }
    JournalPage entry{*step, std::nullopt, static_cast<int>(*page), std::move(*places),
                      std::nullopt};
    if (const auto rect = line.find("rect"); rect != line.end() && !rect->is_null()) {
        entry.rect = rect_from_json(*rect);
        if (!entry.rect) {
            return false;
        }
    }
    if (const auto next = line.find("next"); next != line.end() && !next->is_null()) {
        if (!next->is_string()) {
            return false;
        }
        entry.next_token = next->get<std::string>();
    }
    contents.pages.push_back(std::move(entry));
    return true;
}

bool take_cell(const json& line, JournalContents& contents) {
    const auto step = index_of(line, "step");
    const auto rect = line.contains("rect") ? rect_from_json(line["rect"]) : std::nullopt;
    auto ids = line.contains("ids") ? strings_from_json(line["ids"]) : std::nullopt;
    if (!step || !rect || !ids) {
        return false;
    }
    contents.cells.push_back(JournalCell{*step, *rect, std::move(*ids), line.value("full", false)});
    return true;
}

bool take_kept(const json& line, JournalContents& contents) {
    auto ids = line.contains("ids") ? strings_from_json(line["ids"]) : std::nullopt;
    if (!ids) {
        return false;
    }
    contents.kept.insert(ids->begin(), ids->end());
    return true;
}

// The journal's line types, by their "type" member.
struct LineType {
    std::string_view name;
    bool (*take)(const json& line, JournalContents& contents);
};
constexpr LineType LINE_TYPES[] = {
    {"plan", take_plan},       {"search", take_search}, {"places", take_places},
    {"fetched", take_fetched}, {"done", take_done},     {"saved", take_saved},
    {"spent", take_spent},     {"page", take_page},     {"cell", take_cell},
    {"kept", take_kept},       {"bill", take_bill},
};

// One line into `contents`; false when it is not a line of the journal.
bool take_line(const json& line, JournalContents& contents) {
    if (!line.is_object() || !line.contains("type") || !line["type"].is_string()) {
        return false;
    }
    // The latest spending: a request the service did not bill is given back by the lines after.
    if (const auto spent = line.find("spent"); spent != line.end() && spent->is_number()) {
        contents.spent = spent->get<double>();
    }
    const std::string type = line["type"].get<std::string>();
    for (const LineType& known : LINE_TYPES) {
        if (known.name == type) {
            return known.take(line, contents);
        }
    }
    return false;
}

// Opens the journal itself, never a file a symbolic link at its name points to.
platform::File open_journal(const std::filesystem::path& path, platform::OpenFor mode) {
    std::error_code error;
    auto file = platform::open_regular_file(path, mode, platform::Links::no_follow, error);
    if (error == std::errc::is_a_directory || error == std::errc::invalid_argument) {
        throw_file_error("not a regular file:", path,
                         error == std::errc::is_a_directory ? EISDIR : EINVAL);
    }
    if (error) {
        throw_file_error("cannot open", path, error.value());
    }
    return file;
}

// The writer's lock: one run writes the journal at a time.
bool lock_journal(platform::FileHandle file) {
    std::error_code error;
    return platform::try_lock(file, platform::LockKind::exclusive, error) ==
           platform::LockResult::locked;
}

// Where the whole lines of the file end: a line cut by a kill is left out. Reads from the end
// back to the last line break, not the whole file.
std::uint64_t whole_lines_end(platform::FileHandle file, const std::filesystem::path& path) {
    std::error_code error;
    std::uint64_t end = platform::file_size(file, error);
    if (error) {
        throw_file_error("cannot read", path, error.value());
    }
    char buffer[65536];
    while (end > 0) {
        const std::uint64_t start = end > sizeof buffer ? end - sizeof buffer : 0;
        const std::size_t n = platform::read_at(file, buffer, end - start, start, error);
        if (error) {
            throw_file_error("cannot read", path, error.value());
        }
        for (std::size_t k = n; k > 0; --k) {
            if (buffer[k - 1] == '\n') {
                return start + k;
            }
        }
        if (n == 0) {
            break;  // shortened meanwhile
        }
        end = start;
    }
    return 0;
}

[[noreturn]] void throw_in_use(const std::filesystem::path& path) {
    throw std::system_error(EBUSY, std::generic_category(),
                            platform::utf8_of(path) + ": otra ejecución la está usando");
}

}  // namespace

json record_to_json(const BusinessData& record) {
    json out = json::object();
    for (const auto& field : FIELD_VALUES) {
        for (const auto& value : field.values) {
            if (!value.journal_name.empty()) {
                value_of(record, value.member,
                         [&](const auto& member) { put(out, value.journal_name, member); });
            }
        }
    }
    return out;
}

std::optional<BusinessData> record_from_json(const json& value) {
    // The title is the one member a record cannot lack.
    if (!value.is_object() || !value.contains("title")) {
        return std::nullopt;
    }
    BusinessData record;
    for (const auto& field : FIELD_VALUES) {
        for (const auto& member : field.values) {
            if (member.journal_name.empty()) {
                continue;
            }
            const auto it = value.find(std::string(member.journal_name));
            if (it != value.end() &&
                !value_of(record, member.member, [&](auto& slot) { return read(*it, slot); })) {
                return std::nullopt;
            }
        }
    }
    return record;
}

// Passes over places that finished without a record. After a read with keep_records false the
// result is empty, since drop_records has emptied those entries.
std::vector<BusinessData> JournalContents::finished_records() const {
    std::vector<BusinessData> records;
    for (const auto& [index, record] : done) {
        if (record) {
            records.push_back(*record);
        }
    }
    return records;
}

std::vector<JournalContents::Unsaved> JournalContents::unsaved_records() const {
    std::vector<Unsaved> records;
    // Starts from the ids already kept, so none of them is returned. From here on the first record
    // added under an id wins, which makes the order of the passes below the order of preference.
    std::set<std::string> taken = kept;
    const auto add = [&](const BusinessData& record, const JournalPlace& place,
                         bool finished = false, std::size_t step = 0) {
        if (taken.insert(place.id).second) {
            records.push_back(Unsaved{record, place.id, place.phrase, step, finished});
        }
    };
    // Once the list of places is known, it alone decides; the searches and pages are not
    // consulted.
    if (places) {
        for (std::size_t index = 0; index < places->size(); ++index) {
            const JournalPlace& place = (*places)[index];
            if (const auto it = done.find(index); it != done.end()) {
                if (it->second) {
                    add(*it->second, place, true);
                } else {
                    // Claims the id without adding a record. Otherwise the second pass would bring
                    // the place back through its fetched or search record, although it finished
                    // with none.
                    taken.insert(place.id);
                }
            }
        }
        // A separate pass, so that finished records win even when an id occurs twice. If positions
        // 0 and 3 share an id, 0 is only fetched and 3 is done, the record of 3 is taken and 0 is
        // skipped here.
        for (std::size_t index = 0; index < places->size(); ++index) {
            const JournalPlace& place = (*places)[index];
            if (const auto it = fetched.find(index); it != fetched.end()) {
                add(it->second, place);
            } else if (place.search_record) {
                // The search's own record is the last resort, for a place that was neither
                // finished nor fetched.
                add(*place.search_record, place);
            }
        }
        return records;
    }
    // Still searching: what the finished searches and the pages of the one under way hold.
    for (const auto& search : searches) {
        for (const auto& place : search.places) {
            if (place.search_record) {
                add(*place.search_record, place, false, search.step);
            }
        }
    }
    // Comes after the searches, so a place that a finished search already supplied is not added
    // again from a page.
    for (const auto& page : pages) {
        for (const auto& place : page.places) {
            if (place.search_record) {
                add(*place.search_record, place, false, page.step);
            }
        }
    }
    return records;
}

namespace {

// What a reader that only counts keeps of the line just read: the places' identities, and an
// empty record where there was one, so the records held can still be counted.
void drop_records(const json& line, JournalContents& contents) {
    const std::string type = line.value("type", "");
    const auto clear = [](std::vector<JournalPlace>& places) {
        for (auto& place : places) {
            if (place.search_record) {
                *place.search_record = BusinessData{};
            }
        }
    };
    const auto index = index_of(line, "index");
    if (type == "search" && !contents.searches.empty()) {
        clear(contents.searches.back().places);
    } else if (type == "places" && contents.places) {
        clear(*contents.places);
    } else if (type == "fetched" && index) {
        if (const auto it = contents.fetched.find(*index); it != contents.fetched.end()) {
            it->second = BusinessData{};
        }
    } else if (type == "done" && index) {
        if (const auto it = contents.done.find(*index); it != contents.done.end() && it->second) {
            *it->second = BusinessData{};
        }
    } else if (type == "page" && !contents.pages.empty()) {
        clear(contents.pages.back().places);
    } else if (type == "cell") {
        contents.cells.clear();
    }
}

// Reads the file from its start in pieces, one whole line at a time: memory follows the
// longest line, not the file.
JournalContents parse_journal(platform::FileHandle file, const std::filesystem::path& path,
                              bool keep_records) {
    JournalContents contents;
    std::string pending;
    char buffer[65536];
    std::uint64_t offset = 0;
    const auto take = [&](std::string_view line) {
        if (line.empty()) {
            return;
        }
        const json value = json::parse(line, nullptr, false);
        if (value.is_discarded() || !take_line(value, contents)) {
            ++contents.damaged_lines;
        } else if (!keep_records) {
            drop_records(value, contents);
        }
    };
    for (;;) {
        std::error_code error;
        const std::size_t n = platform::read_at(file, buffer, sizeof buffer, offset, error);
        if (error) {
            throw_file_error("cannot read", path, error.value());
        }
        if (n == 0) {
            break;
        }
        offset += n;
        pending.append(buffer, n);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            take(std::string_view(pending).substr(start, end - start));
        }
        pending.erase(0, start);
    }
    contents.cut_last_line = !pending.empty();
    return contents;
}

}  // namespace

JournalContents read_run_journal(const std::filesystem::path& path) {
    const platform::File file = open_journal(path, platform::OpenFor::reading);
    return parse_journal(file.handle(), path, true);
}

JournalContents read_run_journal(const JournalLock& lock, bool keep_records) {
    return parse_journal(lock.file(), lock.path(), keep_records);
}

std::shared_ptr<JournalLock> JournalLock::take(const std::filesystem::path& folder,
                                               Result& result) {
    const auto path = folder / RUN_JOURNAL_FILE_NAME;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        result = Result::absent;
        return nullptr;
    }
    platform::File file;
    try {
        file = open_journal(path, platform::OpenFor::appending);
    } catch (const std::system_error& e) {
        if (e.code().value() == ENOENT) {
            result = Result::absent;  // removed meanwhile
            return nullptr;
        }
        throw;
    }
    auto lock = std::shared_ptr<JournalLock>(new JournalLock(path, std::move(file)));
    if (!lock_journal(lock->file())) {
        result = Result::in_use;
        return nullptr;
    }
    // A run that removed it between our opening and locking leaves a file with no name.
    if (!platform::still_named(lock->file(), path)) {
        result = Result::absent;
        return nullptr;
    }
    result = Result::locked;
    return lock;
}

JournalLock::~JournalLock() = default;

void JournalLock::remove() {
    if (!file_.is_open() || !platform::still_named(file_.handle(), path_)) {
        return;
    }
    if (const auto error = platform::remove_name(path_)) {
        throw_file_error("cannot remove", path_, error.value());
    }
}

bool run_journal_in_use(const std::filesystem::path& folder) {
    const auto path = folder / RUN_JOURNAL_FILE_NAME;
    std::error_code error;
    const platform::File file = platform::open_regular_file(path, platform::OpenFor::reading,
                                                            platform::Links::no_follow, error);
    if (error) {
        return false;
    }
    return platform::try_lock(file.handle(), platform::LockKind::shared, error) ==
           platform::LockResult::held_elsewhere;
}

// Reports failures to the log instead of throwing them. A missing journal is no failure.
void remove_run_journal(const std::filesystem::path& folder, LogSink& log) {
    const auto path = folder / RUN_JOURNAL_FILE_NAME;
    try {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (!std::filesystem::exists(status)) {
            return;
        }
        // Refused explicitly, because std::filesystem::remove would delete an empty directory.
        if (std::filesystem::is_directory(status)) {
            throw_file_error("not a file:", path, EISDIR);
        }
        if (run_journal_in_use(folder)) {
            throw_in_use(path);
        }
        std::filesystem::remove(path);
    } catch (const std::exception& e) {
        log.log(std::string("⚠️ Error eliminando el diario de la ejecución: ") + e.what());
    }
}

RunJournalWriter::RunJournalWriter(std::shared_ptr<JournalLock> lock)
    : lock_(std::move(lock)), file_(lock_->file()) {}

RunJournalWriter::~RunJournalWriter() = default;

std::unique_ptr<RunJournalWriter> RunJournalWriter::create(const std::filesystem::path& folder,
                                                           const json& plan) {
    const auto path = folder / RUN_JOURNAL_FILE_NAME;
    if (run_journal_in_use(folder)) {
        throw_in_use(path);
    }
    // Another run's journal, or one kept for a continued run, is never replaced.
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
        throw_file_error("already there:", path, EEXIST);
    }
    // Written whole through a temporary file that takes the name.
    SafeFileWriter first(path);
    first.write(plan.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    first.commit();
    auto lock = std::shared_ptr<JournalLock>(
        new JournalLock(path, open_journal(path, platform::OpenFor::appending)));
    if (!lock_journal(lock->file())) {
        throw_in_use(path);
    }
    return std::unique_ptr<RunJournalWriter>(new RunJournalWriter(std::move(lock)));
}

std::unique_ptr<RunJournalWriter> RunJournalWriter::reopen(std::shared_ptr<JournalLock> lock) {
    const platform::FileHandle file = lock->file();
    const auto& path = lock->path();
    // A line cut by a kill is dropped, so the next one starts on a line of its own.
    const std::uint64_t whole = whole_lines_end(file, path);
    std::error_code error;
    const std::uint64_t size = platform::file_size(file, error);
    if (!error && whole != size) {
        if (const auto cut = platform::truncate(file, whole)) {
            throw_file_error("cannot truncate", path, cut.value());
        }
        platform::sync(file);
    }
    return std::unique_ptr<RunJournalWriter>(new RunJournalWriter(std::move(lock)));
}

void RunJournalWriter::append(const json& line) {
    if (file_ == platform::invalid_file()) {
        return;
    }
    json stamped = line;
    if (spent_ > 0 || stamped_) {
        stamped["spent"] = spent_;
        stamped_ = true;
    }
    std::string text = stamped.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    if (const auto error = platform::append_all(file_, text)) {
        throw_file_error("cannot write", lock_->path(), error.value());
    }
    if (const auto error = platform::sync(file_)) {
        throw_file_error("cannot flush", lock_->path(), error.value());
    }
}

void RunJournalWriter::add_search(const JournalSearch& search) {
    json places = json::array();
    for (const auto& place : search.places) {
        places.push_back(place_to_json(place));
    }
    append(json{{"type", "search"},
                {"step", search.step},
                {"found", search.found},
                {"answered", search.answered},
                {"failed", search.failed},
                {"places", std::move(places)}});
}

// The order of `list` matters: the indexes given to add_fetched and add_done are positions in it.
void RunJournalWriter::add_places(const std::vector<JournalPlace>& list, std::size_t total_found) {
    json places = json::array();
    for (const auto& place : list) {
        places.push_back(place_to_json(place));
    }
    append(json{{"type", "places"}, {"total_found", total_found}, {"places", std::move(places)}});
}

void RunJournalWriter::add_fetched(std::size_t index, const BusinessData& record) {
    append(json{{"type", "fetched"}, {"index", index}, {"record", record_to_json(record)}});
}

// An empty `record` leaves the member out, which is read back as finished without a record.
void RunJournalWriter::add_done(std::size_t index, const std::optional<BusinessData>& record) {
    json line{{"type", "done"}, {"index", index}};
    if (record) {
        line["record"] = record_to_json(*record);
    }
    append(line);
}

void RunJournalWriter::add_saved() {
    append(json{{"type", "saved"}});
}

void RunJournalWriter::add_page(const JournalPage& page) {
    json places = json::array();
    for (const auto& place : page.places) {
        places.push_back(place_to_json(place));
    }
    json line{
        {"type", "page"}, {"step", page.step}, {"page", page.page}, {"places", std::move(places)}};
    // The absence of a rectangle or a next token is written out as null, which take_line reads as
    // none.
    line["rect"] = page.rect ? json(*page.rect) : json(nullptr);
    line["next"] = page.next_token ? json(*page.next_token) : json(nullptr);
    append(line);
}

void RunJournalWriter::add_cell(const JournalCell& cell) {
    append(json{{"type", "cell"},
                {"step", cell.step},
                {"rect", cell.rect},
                {"ids", cell.ids},
                {"full", cell.full}});
}

// Each call adds to the ids of earlier ones; unsaved_records leaves all of them out of its result.
void RunJournalWriter::add_kept(const std::vector<std::string>& place_ids) {
    append(json{{"type", "kept"}, {"ids", place_ids}});
}

// Useful when the total has grown but there is no other line to carry it: append supplies the
// figure.
void RunJournalWriter::add_spent() {
    append(json{{"type", "spent"}});
}

void RunJournalWriter::add_bill(double price) {
    append(json{{"type", "bill"}, {"price", price}});
}

void RunJournalWriter::remove() {
    if (file_ == platform::invalid_file()) {
        return;
    }
    // Only the file this run wrote: a name replaced meanwhile is left alone.
    auto lock = std::move(lock_);
    file_ = platform::invalid_file();
    lock->remove();
}

void RunJournalWriter::close() {
    lock_.reset();
    file_ = platform::invalid_file();
}

}  // namespace varnelo

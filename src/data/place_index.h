#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// Every result file keeps the place ids of its records in a hidden index beside it,
// "data/.NAME.ids", whatever fields the file shows: a re-run then knows its places even when
// the file has no "place_id" column. The index is written by the file's locked save, before the
// file itself is replaced, and names the content it belongs to; two renames cannot be one, so a
// reader checks that name and falls back to the file's own ids when they disagree.

// What a file's content is: its size and the SHA-256 of its bytes (lower-case hex).
struct FileFingerprint {
    std::uintmax_t size = 0;
    std::string sha256;
    bool operator==(const FileFingerprint&) const = default;
};

// Throws std::system_error naming the path when the file cannot be read.
FileFingerprint file_fingerprint(const std::filesystem::path& path);

struct PlaceIndex {
    // A content of the file the index belongs to and how many of `ids` (the first ones) are its
    // places. The save that writes the index names the content it is about to put in place and
    // the one still there, so a save killed between its two renames leaves an index that still
    // fits the file.
    struct Version {
        FileFingerprint file;
        std::size_t count = 0;
        bool operator==(const Version&) const = default;
    };
    std::vector<Version> versions;
    std::vector<std::string> ids;  // in the order the places joined the file

    bool operator==(const PlaceIndex&) const = default;
};

std::filesystem::path place_index_path(const std::filesystem::path& result_file);
// True for a name the index of some result file has (the files list never shows these).
bool is_place_index_name(std::string_view filename);

// The index's text, and back: nothing when `text` is not a whole index (a damaged or foreign
// file is taken for a missing one).
std::string place_index_text(const PlaceIndex& index);
std::optional<PlaceIndex> parse_place_index(std::string_view text);
// Nothing when the file is missing, unreadable or not an index.
std::optional<PlaceIndex> read_place_index(const std::filesystem::path& index_path);

// The ids `index` holds for the file content `current`, or nothing when it holds none for it
// (an index of an older content, or of a file changed by hand). Takes the ids out of `index`.
std::optional<std::vector<std::string>> place_index_ids(PlaceIndex&& index,
                                                        const FileFingerprint& current);

// The text of an index whose ids are `ids` (distinct, one line each, escaped when one holds a
// line break) and whose versions are `versions`, written without copying the ids.
std::string place_index_text(const std::vector<PlaceIndex::Version>& versions,
                             const std::vector<std::string_view>& ids);

// A business as name and address, for records without a place id: letter case, accents,
// punctuation and spacing do not count. Empty when either part is empty, since a name alone
// does not tell two branches of a chain apart.
std::string name_address_key(std::string_view title, std::string_view address);

}  // namespace varnelo

#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii_text.h"
#include "common/field_table.h"
#include "common/setting_table.h"

namespace varnelo {

// The setting texts, by Setting.
using SettingTexts = std::array<std::string, SETTING_COUNT>;

// The format a new form starts with: the name of the format table's default, which the table
// checks. The table itself sits above this layer, beside the readers and writers of each format.
inline constexpr std::string_view DEFAULT_FORMAT_NAME = "json";

// Thread-safe store of the current setting texts: the GUI writes on every edit, the worker
// reads at each use and never touches widgets.
class SettingsStore {
  public:
    SettingsStore();

    void set_text(Setting setting, std::string text);
    std::string text(Setting setting) const;
    SettingTexts texts() const;
    void set_texts(const SettingTexts& texts);

    void set_field(FieldKey key, bool on);
    bool field(FieldKey key) const;
    FieldSelection fields() const;
    void set_fields(const FieldSelection& fields);

    // The format box as chosen. A run takes its format from its plan, not from here.
    void set_format(std::string format);
    std::string format() const;

  private:
    mutable std::mutex mutex_;
    SettingTexts texts_;
    FieldSelection fields_;
    std::string format_{DEFAULT_FORMAT_NAME};
};

// Readers of setting texts. Surrounding blanks are ignored and a decimal comma is taken as a
// point. They return nothing when the text is not a finite number.
std::optional<double> read_real(std::string_view text);
// An integer, or a real number truncated towards zero ("2.5" reads as 2), as a spin box gives it.
std::optional<long long> read_int(std::string_view text);
// Only a whole integer ("12", "-3"); anything else reads as nothing.
std::optional<long long> read_int_strict(std::string_view text);

// The result limit of a search: nothing means no limit (empty, unreadable or not above zero).
std::optional<long long> read_max_results(std::string_view text);

}  // namespace varnelo

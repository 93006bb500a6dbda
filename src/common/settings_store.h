#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii_text.h"
#include "common/field_table.h"

namespace varnelo {

// The run settings of the scraper tab, held as the text the user typed.
enum class Setting { min_delay, max_delay, batch_size, batch_delay, max_results };

// Thread-safe store of the current setting texts: the GUI writes on every edit, the worker
// reads at each use and never touches widgets.
class SettingsStore {
  public:
    SettingsStore();

    void set_text(Setting setting, std::string text);
    std::string text(Setting setting) const;

    void set_field(FieldKey key, bool on);
    bool field(FieldKey key) const;
    FieldSelection fields() const;
    void set_fields(const FieldSelection& fields);

    void set_format(std::string format);
    std::string format() const;

  private:
    mutable std::mutex mutex_;
    std::array<std::string, 5> texts_;
    FieldSelection fields_;
    std::string format_ = "json";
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

/*
 * Keeps a form's setting texts, field selection and format behind one mutex, and turns typed texts
 * into numbers. Getters return copies made under the lock, so later edits don't reach a caller's
 * copy; texts() takes all settings at one moment, while separate text() calls may straddle an
 * edit. Texts are stored unchecked: the free readers below interpret them and share no state, so
 * they need no lock.
 */
#include "common/settings_store.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace varnelo {

SettingsStore::SettingsStore() : fields_(default_field_selection()) {
    for (const auto& info : SETTING_TABLE) {
        texts_[setting_index(info.setting)] = info.default_text;
    }
}

void SettingsStore::set_text(Setting setting, std::string text) {
    std::lock_guard lock(mutex_);
    texts_[setting_index(setting)] = std::move(text);
}

std::string SettingsStore::text(Setting setting) const {
    std::lock_guard lock(mutex_);
    return texts_[setting_index(setting)];
}

SettingTexts SettingsStore::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

void SettingsStore::set_texts(const SettingTexts& texts) {
    std::lock_guard lock(mutex_);
    texts_ = texts;
}

void SettingsStore::set_field(FieldKey key, bool on) {
    std::lock_guard lock(mutex_);
    fields_[static_cast<int>(key)] = on;
}

bool SettingsStore::field(FieldKey key) const {
    std::lock_guard lock(mutex_);
    return fields_[static_cast<int>(key)];
}

FieldSelection SettingsStore::fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

void SettingsStore::set_fields(const FieldSelection& fields) {
    std::lock_guard lock(mutex_);
    fields_ = fields;
}

void SettingsStore::set_format(std::string format) {
    std::lock_guard lock(mutex_);
    format_ = std::move(format);
}

std::string SettingsStore::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

std::optional<double> read_real(std::string_view text) {
    std::string s(trim(text));
    if (s.empty()) {
        return std::nullopt;
    }
    // std::from_chars knows only the point: "1,5" becomes "1.5", while "1.234,5" becomes "1.234.5"
    // and fails the end check below.
    for (char& c : s) {
        if (c == ',') {
            c = '.';
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops quietly at the first unusable character, so the end check refuses "3 s"; it
    // also parses "inf" and "nan", which isfinite refuses.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> read_int_strict(std::string_view text) {
    std::string_view s = trim(text);
    // from_chars accepts a minus sign but no plus.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> read_int(std::string_view text) {
    // Whole integers skip the double, which is exact only up to 2^53.
    if (auto v = read_int_strict(text)) {
        return v;
    }
    auto real = read_real(text);
    // Casting a double outside long long's range is undefined, so "1e19" gives nothing.
    if (!real || std::fabs(*real) > 9e18) {
        return std::nullopt;
    }
    return static_cast<long long>(std::trunc(*real));
}

std::optional<long long> read_max_results(std::string_view text) {
    // Strict, so "2.5" means no limit rather than 2.
    auto v = read_int_strict(text);
    if (!v || *v <= 0) {
        return std::nullopt;
    }
    return v;
}

}  // namespace varnelo

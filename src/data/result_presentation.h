#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// How a stored value of a result file is shown to people: the table view, the workbook and
// "CSV para Excel". The files themselves keep the values as stored.

// Opening hours stored in their list form ("['Monday: 9:00\u202fAM – 5:00 PM', ...]") as one
// day per line, escapes decoded; "" for "[]". Text that is not a list form comes back as it is.
std::string presented_hours(std::string_view stored);

// A Google place type id ("restaurant") by its Spanish name; any other text as it is.
std::string presented_category(std::string_view stored);

// A rating with one decimal, "4" and "4.0" alike as "4.0"; `decimal` parts the digits.
std::string presented_rating(double rating, char decimal = '.');

// The shown text of the value `text` of the member `member` ("horarios", "categoria"); other
// members' text as it is.
std::string presented_text(std::string_view member, std::string_view text);

}  // namespace varnelo

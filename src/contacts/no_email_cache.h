#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varnelo {

// Web-site addresses, exactly as received, where a look-over found no address or failed.
// Shared by the worker (reads, inserts) and Restart (clears).
class NoEmailCache {
  public:
    // `thorough`: the look-over read the site for every contact member, not just the address.
    // A site where a thorough one found nothing at all is passed over by every later look-over;
    // one where only the address was missing, by those after the address alone.
    bool contains(const std::string& website, bool thorough = false) const;
    void insert(const std::string& website, bool nothing_at_all = false);
    void clear();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, bool> sites_;  // -> nothing at all was found
};

}  // namespace varnelo

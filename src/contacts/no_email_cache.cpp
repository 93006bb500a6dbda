#include "contacts/no_email_cache.h"

namespace varnelo {

bool NoEmailCache::contains(const std::string& website, bool thorough) const {
    std::lock_guard lock(mutex_);
    const auto it = sites_.find(website);
    return it != sites_.end() && (it->second || !thorough);
}

void NoEmailCache::insert(const std::string& website, bool nothing_at_all) {
    std::lock_guard lock(mutex_);
    sites_[website] |= nothing_at_all;
}

void NoEmailCache::clear() {
    std::lock_guard lock(mutex_);
    sites_.clear();
}

std::size_t NoEmailCache::size() const {
    std::lock_guard lock(mutex_);
    return sites_.size();
}

}  // namespace varnelo

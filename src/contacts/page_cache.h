#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace varnelo {

// Pages of one run by the address they were asked for, so that a page several places share is
// fetched once: a second lookup takes what the first one kept, and one that asks while the
// first is still fetching waits for it. Safe to share between threads.
template <typename Page>
class PageCache {
  public:
    using Fetch = std::function<Page()>;

    // The page kept for `url`, or the one `fetch` gives (kept for later lookups). A fetch that
    // throws keeps nothing: a lookup waiting for it fetches the page itself.
    std::shared_ptr<const Page> get(const std::string& url, const Fetch& fetch) {
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (const auto it = pages_.find(url); it != pages_.end()) {
                    return it->second;
                }
                if (busy_.insert(url).second) {
                    break;
                }
                done_.wait(lock);
            }
        }
        std::shared_ptr<const Page> page;
        try {
            page = std::make_shared<const Page>(fetch());
        } catch (...) {
            release(url, nullptr);
            throw;
        }
        release(url, page);
        return page;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return pages_.size();
    }

  private:
    void release(const std::string& url, std::shared_ptr<const Page> page) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(url);
            if (page) {
                pages_.emplace(url, std::move(page));
            }
        }
        done_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::unordered_map<std::string, std::shared_ptr<const Page>> pages_;
    std::unordered_set<std::string> busy_;
};

}  // namespace varnelo

#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace varnelo {

// The API key in use: set on the GUI thread, read by the worker of a run.
class ApiKeyHolder {
  public:
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return key_;
    }
    void set(std::optional<std::string> key) {
        std::lock_guard lock(mutex_);
        key_ = std::move(key);
    }
    bool has_key() const {
        std::lock_guard lock(mutex_);
        return key_ && !key_->empty();
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> key_;
};

}  // namespace varnelo

#include "run/email_lookup.h"

namespace varnelo {

EmailLookup::EmailLookup(int workers, const SettingsStore& settings, const StopSignal& stop,
                         NoEmailCache& no_email, const std::string& ca_file, LogSink& log)
    : workers_(workers),
      settings_(settings),
      stop_(stop),
      no_email_(no_email),
      ca_file_(ca_file),
      log_(log),
      finder_(http_, log, no_email) {
    http_.set_stop_signal(&stop_);
    if (!ca_file_.empty()) {
        http_.set_ca_file(ca_file_);
    }
}

bool EmailLookup::begin(const BusinessData& record, const std::string& place) {
    if (stop_.stop_requested() || !settings_.field(FieldKey::email) || !record.website ||
        record.website->empty()) {
        return false;
    }
    const std::string& website = *record.website;
    log_.log("   🔍 Buscando email en: " + website);
    if (workers_ > 1) {
        if (!pool_) {
            pool_ = std::make_unique<LookupPool>(workers_, log_, no_email_, &stop_, ca_file_);
        }
        pool_->submit(website, place);
    } else {
        found_.push_back(finder_.extract_email_from_website(website));
    }
    return true;
}

bool EmailLookup::next_ready() const {
    return pool_ ? pool_->next_ready() : !found_.empty();
}

void EmailLookup::finish(BusinessData& record) {
    std::optional<std::string> email;
    if (pool_) {
        email = pool_->take_next();
    } else if (!found_.empty()) {
        email = std::move(found_.front());
        found_.pop_front();
    }
    if (email) {
        record.email = *email;
        log_.log("   📧 Email encontrado: " + *email);
    } else {
        log_.log("   ❌ No se encontró email en el sitio web");
    }
}

}  // namespace varnelo

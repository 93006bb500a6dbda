/*
 * Looks over a place's web site and copies what it finds into the record, field by field as the
 * settings ask. `begin` starts a look-over, either on a pool or at once in the calling thread, and
 * `finish` takes the oldest result. Results carry no place name, so the caller must finish records
 * in the order it began them, once for each `begin` that returned true.
 */
#include "run/email_lookup.h"

#include "contacts/social_links.h"

namespace varnelo {

namespace {

// Past the address, the look-over reads more pages: only when a box wants more.
bool wants_more_than_the_address(const SettingsStore& settings) {
    for (const auto& info : FIELD_TABLE) {
        if (info.site == SiteLookover::thorough && settings.field(info.key)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool wants_site_lookover(const SettingsStore& settings) {
    for (const auto& info : FIELD_TABLE) {
        if (is_site_field(info.key) && settings.field(info.key)) {
            return true;
        }
    }
    return false;
}

EmailLookup::EmailLookup(int workers, const SettingsStore& settings, const StopSignal& stop,
                         NoEmailCache& no_email, const std::string& ca_file, LogSink& log)
    : workers_(workers),
      settings_(settings),
      stop_(stop),
      no_email_(no_email),
      ca_file_(ca_file),
      log_(log),
      finder_(http_, log, no_email) {
    // Only the look-overs made in the calling thread use this client; the pool is given the same
    // stop signal and CA file when it is made.
    http_.set_stop_signal(&stop_);
    if (!ca_file_.empty()) {
        http_.set_ca_file(ca_file_);
    }
}

// Returns false before anything is started or queued, so no `finish` may follow for that record.
bool EmailLookup::begin(const BusinessData& record, const std::string& place) {
    if (stop_.stop_requested() || !wants_site_lookover(settings_) || !record.website ||
        record.website->empty()) {
        return false;
    }
    const std::string& website = *record.website;
    const bool thorough = wants_more_than_the_address(settings_);
    MailDomainChecker* checker = nullptr;
    // Made at the first look-over that needs it and then reused. While the box is off the pointer
    // stays null, which means addresses are not checked.
    if (settings_.field(FieldKey::email_status)) {
        if (!mail_checker_) {
            mail_checker_ = std::make_unique<MailDomainChecker>(dns_server_from_environment(log_),
                                                                MAIL_DOMAIN_TIME_LIMIT, &stop_);
        }
        checker = mail_checker_.get();
    }
    log_.log("   🔍 Buscando email en: " + website);
    if (workers_ > 1) {
        if (!pool_) {
            pool_ = std::make_unique<LookupPool>(workers_, log_, no_email_, &stop_, ca_file_);
        }
        pool_->submit(website, place, thorough, checker);
    } else {
        // Blocks until the site has been read, so the result is already waiting when `begin`
        // returns.
        ContactDetails found = finder_.look_over(website, thorough);
        if (checker != nullptr && found.email) {
            found.email_status = checker->check_address(*found.email);
        }
        found_.push_back(std::move(found));
    }
    return true;
}

// `workers_` does not change, so once a pool exists every look-over is in it and `found_` stays
// empty.
bool EmailLookup::next_ready() const {
    return pool_ ? pool_->next_ready() : !found_.empty();
}

void EmailLookup::finish(BusinessData& record) {
    ContactDetails found;
    if (pool_) {
        found = pool_->take_next();
    } else if (!found_.empty()) {
        found = std::move(found_.front());
        found_.pop_front();
    }
    // When no address is found the record's own e-mail is left as it was, unlike the social,
    // WhatsApp and legal fields below, which are overwritten even with nothing.
    if (settings_.field(FieldKey::email)) {
        if (found.email) {
            record.email = *found.email;
            log_.log("   📧 Email encontrado: " + *found.email);
        } else {
            log_.log("   ❌ No se encontró email en el sitio web");
        }
    }
    if (settings_.field(FieldKey::more_emails) && !found.more_emails.empty()) {
        std::string joined;
        for (const auto& address : found.more_emails) {
            joined += (joined.empty() ? "" : "; ") + address;
        }
        record.more_emails = std::move(joined);
    }
    if (settings_.field(FieldKey::social)) {
        for (std::size_t n = 0; n < SOCIAL_NETWORK_COUNT; ++n) {
            record.social[n] = found.social[n];
        }
    }
    if (settings_.field(FieldKey::whatsapp)) {
        record.whatsapp = found.whatsapp;
    }
    if (settings_.field(FieldKey::legal)) {
        record.tax_id = found.tax_id;
        record.legal_name = found.legal_name;
    }
    if (settings_.field(FieldKey::email_status) && found.email_status) {
        record.email_status = std::string(mail_domain_status_text(*found.email_status));
    }
}

}  // namespace varnelo

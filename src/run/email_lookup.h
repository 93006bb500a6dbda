#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "common/settings_store.h"
#include "common/sleeper.h"
#include "contacts/email_finder.h"
#include "contacts/lookup_pool.h"
#include "contacts/mail_domain.h"
#include "http/http_client.h"
#include "run/enrichment_step.h"

namespace varnelo {

// The first step after Places: what the place's web site tells (its e-mail address, other
// addresses, social profiles, WhatsApp, tax id and legal name), while a box of those is on and
// the run is not stopped. One look-over of the site serves every such box. With more than one
// worker the look-overs of different places run side by side on a pool (started at the first
// one); with one they run one after another as they are begun.
// Whether a box of what the web site tells is on.
bool wants_site_lookover(const SettingsStore& settings);

class EmailLookup final : public EnrichmentStep {
  public:
    EmailLookup(int workers, const SettingsStore& settings, const StopSignal& stop,
                NoEmailCache& no_email, const std::string& ca_file, LogSink& log);

    bool begin(const BusinessData& record, const std::string& place) override;
    bool next_ready() const override;
    void finish(BusinessData& record) override;

  private:
    int workers_;
    const SettingsStore& settings_;
    const StopSignal& stop_;
    NoEmailCache& no_email_;
    std::string ca_file_;
    LogSink& log_;
    HttpClient http_;
    EmailFinder finder_;
    std::deque<ContactDetails> found_;  // one at a time: results not yet taken
    // Made once a box asks for it; outlives the pool, whose lookups use it.
    std::unique_ptr<MailDomainChecker> mail_checker_;
    std::unique_ptr<LookupPool> pool_;  // side by side
};

}  // namespace varnelo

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
#include "http/http_client.h"
#include "run/enrichment_step.h"

namespace varnelo {

// The first step after Places: the e-mail address found on the place's web site, while the
// e-mail box is on and the run is not stopped. With more than one worker the lookups of
// different places run side by side on a pool (started at the first lookup); with one they
// run one after another as they are begun.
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
    std::deque<std::optional<std::string>> found_;  // one at a time: results not yet taken
    std::unique_ptr<LookupPool> pool_;              // side by side
};

}  // namespace varnelo

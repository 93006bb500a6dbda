#pragma once

#include <string>

#include "data/business_data.h"

namespace varnelo {

// Work on a record after Places has given it and the filters have kept it, such as finding the
// place's e-mail address. The work may go on in the background, several records at a time;
// its results come back in the order it was begun.
class EnrichmentStep {
  public:
    virtual ~EnrichmentStep() = default;

    // Begins the work on `record` of the place named `place`; false when there is none to do.
    virtual bool begin(const BusinessData& record, const std::string& place) = 0;
    // Whether the oldest work begun and not yet finished is done.
    virtual bool next_ready() const = 0;
    // Waits for the oldest work begun and not yet finished and puts its result into `record`.
    virtual void finish(BusinessData& record) = 0;
};

}  // namespace varnelo

/*
 * Runs website lookups on worker threads and hands the results back in the order of submission.
 * submit() puts one shared Job in two queues: the workers take from waiting_, while take_next()
 * waits for the front of results_, so a job that finishes early is held until its turn. mutex_
 * guards both queues, closing_ and each job's done and found.
 */
#include "contacts/lookup_pool.h"

#include <algorithm>

#include "http/http_client.h"

namespace varnelo {

void LookupPool::SerialLog::log(std::string_view message) {
    std::lock_guard lock(mutex_);
    out_.log(message);
}

LookupPool::LookupPool(int workers, LogSink& log, NoEmailCache& no_email, const StopSignal* stop,
                       const std::string& ca_file)
    : log_(log), no_email_(no_email), stop_(stop), ca_file_(ca_file), name_places_(workers > 1) {
    // A count of 0 or less still gets one worker; with none, take_next() would wait for ever.
    const int count = std::max(workers, 1);
    threads_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

LookupPool::~LookupPool() {
    {
        std::lock_guard lock(mutex_);
        // A worker leaves only when closing_ is set and waiting_ is empty, so queued jobs are
        // still taken before the joins return.
        closing_ = true;
    }
    queued_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void LookupPool::submit(std::string website, std::string place, bool thorough,
                        MailDomainChecker* mail_checker) {
    auto job = std::make_shared<Job>();
    job->website = std::move(website);
    job->place = std::move(place);
    job->thorough = thorough;
    job->mail_checker = mail_checker;
    {
        std::lock_guard lock(mutex_);
        results_.push_back(job);
        waiting_.push_back(std::move(job));
    }
    queued_.notify_one();
}

std::size_t LookupPool::pending() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

bool LookupPool::next_ready() const {
    std::lock_guard lock(mutex_);
    return !results_.empty() && results_.front()->done;
}

ContactDetails LookupPool::take_next() {
    std::unique_lock lock(mutex_);
    if (results_.empty()) {
        return {};
    }
    finished_.wait(lock, [this] { return results_.front()->done; });
    auto job = std::move(results_.front());
    results_.pop_front();
    return std::move(job->found);
}

void LookupPool::work() {
    HttpClient http;
    if (!ca_file_.empty()) {
        http.set_ca_file(ca_file_);
    }
    http.set_stop_signal(stop_);
    EmailFinder finder(http, log_, no_email_, &run_cache_);
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // A stopped run starts no lookup; a running one ends at the finder's next request.
        ContactDetails found;
        // After a stop the job is still marked done below, with empty details, so that take_next()
        // does not hang on it.
        if (stop_ == nullptr || !stop_->stop_requested()) {
            found =
                finder.look_over(job->website, job->thorough,
                                 name_places_ ? std::string_view(job->place) : std::string_view());
            if (job->mail_checker != nullptr && found.email) {
                found.email_status = job->mail_checker->check_address(*found.email);
            }
        }
        {
            // The result and done change under the lock take_next() reads them with, so a job seen
            // as done has its full result.
            std::lock_guard lock(mutex_);
            job->found = std::move(found);
            job->done = true;
        }
        finished_.notify_all();
    }
}

}  // namespace varnelo

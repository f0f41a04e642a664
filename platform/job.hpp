// The shape every long job shares: it reports progress through a callback and can be
// cancelled.
//
// A job takes a JobControl. Between its steps it calls progress(f) with its own fraction f in
// 0..1, which the control maps into the span the caller gave it (sub() cuts a part of that
// span for a step run by another function), and checkCancelled(), which throws JobCancelled
// once someone has cancelled the token. A job checks only where stopping leaves nothing
// half-written: its inputs are untouched and it produces no output. The default control never
// cancels and reports nowhere, which is the plain synchronous form the command line and the
// tests call. A job may report progress from any of its worker threads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace lumora {

class JobCancelled : public std::runtime_error {
  public:
    JobCancelled() : std::runtime_error("cancelled") {}
};

// Shared between a job and whoever may stop it; copies share one flag.
class CancelToken {
  public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true); }
    bool cancelled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class JobControl {
  public:
    using Progress = std::function<void(double fraction)>;

    JobControl() = default;
    explicit JobControl(CancelToken token, Progress progress = {})
        : token_(std::move(token)), progress_(std::move(progress)) {}

    bool cancelled() const { return token_.cancelled(); }
    void checkCancelled() const {
        if (token_.cancelled()) throw JobCancelled();
    }
    // Reports `fraction` (clamped to 0..1) of this job as the matching point of its span.
    void progress(double fraction) const {
        if (!progress_) return;
        fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
        progress_(begin_ + (end_ - begin_) * fraction);
    }
    // The part [begin, end] of this job's span, for a step run by another function.
    JobControl sub(double begin, double end) const {
        JobControl c = *this;
        c.begin_ = begin_ + (end_ - begin_) * begin;
        c.end_ = begin_ + (end_ - begin_) * end;
        return c;
    }
    const CancelToken& token() const { return token_; }

  private:
    CancelToken token_;
    Progress progress_;
    double begin_ = 0;
    double end_ = 1;
};

}  // namespace lumora

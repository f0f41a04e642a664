/*
 * Posts each job as a queued call to a context object, whose thread's event loop runs it.
 * Repeating timers are children of that object, kept by id in timers_. That map has no lock, so
 * scheduleRepeating() and cancelTimer() belong on the context's thread.
 */
#include "platform/qt/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QThread>
#include <cmath>

namespace lumora {
namespace {
// Rounds to the nearest millisecond: 0.0016 s becomes 2 ms and 0.0004 s becomes 0. Negative delays
// become 0.
int toMilliseconds(double seconds) {
    return static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
}
}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() {
    for (auto& [id, timer] : timers_)
        if (timer) timer->stop();
}

void QtMainQueue::async(Job job) {
    QMetaObject::invokeMethod(
        context_.get(), [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

void QtMainQueue::after(double seconds, Job job) {
    // Posted through the context's thread so after() may be called from any thread.
    const int ms = toMilliseconds(seconds);
    QObject* ctx = context_.get();
    QMetaObject::invokeMethod(
        ctx, [ctx, ms, job = std::move(job)] { QTimer::singleShot(ms, ctx, job); },
        Qt::QueuedConnection);
}

TimerId QtMainQueue::scheduleRepeating(double interval, Job tick) {
    const TimerId id = nextId_++;
    auto* timer = new QTimer(context_.get());
    timer->setInterval(toMilliseconds(interval));
    QObject::connect(timer, &QTimer::timeout, context_.get(), [tick = std::move(tick)] { tick(); });
    timer->start();
    timers_[id] = timer;
    return id;
}

void QtMainQueue::cancelTimer(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    if (it->second) {
        it->second->stop();
        // A tick may cancel its own timer, which must not be destroyed while it is still emitting
        // timeout.
        it->second->deleteLater();
    }
    timers_.erase(it);
}

bool QtMainQueue::isCurrentThread() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace lumora

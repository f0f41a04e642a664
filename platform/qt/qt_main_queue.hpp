// The main queue on the Qt event loop: jobs, delays and timers run on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/main_queue.hpp"

namespace lumora {

class QtMainQueue : public MainQueue {
  public:
    // Must be created on the thread that runs the Qt event loop (after QCoreApplication).
    QtMainQueue();
    ~QtMainQueue() override;

    void async(Job job) override;
    void after(double seconds, Job job) override;
    TimerId scheduleRepeating(double interval, Job tick) override;
    void cancelTimer(TimerId id) override;
    bool isCurrentThread() const override;

  private:
    std::unique_ptr<QObject> context_;
    std::map<TimerId, QPointer<QTimer>> timers_;
    TimerId nextId_ = 1;
};

}  // namespace lumora

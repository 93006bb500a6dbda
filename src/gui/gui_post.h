#pragma once

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

namespace varnelo {

// Hands calls from other threads to the thread of `receiver`, in the order they are made, for as
// long as the receiver lives. Its destructor closes the post first; what comes afterwards is
// dropped, so a thread that outlives the window never calls into it.
class GuiPost {
  public:
    explicit GuiPost(QObject* receiver) : receiver_(receiver) {}

    template <typename F>
    void operator()(F&& call) {
        std::lock_guard lock(mutex_);
        if (receiver_) {
            QMetaObject::invokeMethod(receiver_, std::forward<F>(call), Qt::QueuedConnection);
        }
    }
    void close() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

  private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace varnelo

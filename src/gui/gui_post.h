#pragma once

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

namespace varnelo {

namespace detail {
// Held by a thread while it queues a call and taken by the call before it runs.
inline std::mutex gui_post_handoff;
}  // namespace detail

// Queues `call` to the thread of `receiver`. Qt's event queue locks are invisible to the thread
// checker (the system's Qt is not built with it), so the hand-off also goes through a lock of
// ours: whatever the call carries was written before the poster let go of it.
template <typename F>
void post_queued(QObject* receiver, F&& call) {
    std::lock_guard posting(detail::gui_post_handoff);
    QMetaObject::invokeMethod(
        receiver,
        [call = std::forward<F>(call)]() mutable {
            { std::lock_guard taken(detail::gui_post_handoff); }
            call();
        },
        Qt::QueuedConnection);
}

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
            post_queued(receiver_, std::forward<F>(call));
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

#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <mutex>
#include <utility>

namespace varnelo {

namespace detail {
// Held by a thread while it queues a call and taken by the call before it runs.
inline std::mutex gui_post_handoff;

// Where a GuiPost's calls go: its keeper, or nowhere once the post is closed.
struct PostTarget {
    std::mutex mutex;
    QObject* keeper = nullptr;
};

// The object a GuiPost's calls are queued to: a child of the receiver, so it goes when the
// receiver goes, taking the calls still queued with it. It closes the post before anything of it
// is torn down, so no thread queues a call to an object being destroyed.
class PostKeeper final : public QObject {
  public:
    PostKeeper(QObject* receiver, std::shared_ptr<PostTarget> target)
        : QObject(receiver), target_(std::move(target)) {
        std::lock_guard lock(target_->mutex);
        target_->keeper = this;
    }
    ~PostKeeper() override {
        std::lock_guard lock(target_->mutex);
        target_->keeper = nullptr;
    }
    PostKeeper(const PostKeeper&) = delete;
    PostKeeper& operator=(const PostKeeper&) = delete;

  private:
    std::shared_ptr<PostTarget> target_;
};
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

// Hands calls from any thread to the thread of `receiver`, in the order they are made, for as
// long as the receiver lives: once it is destroyed, or the post is closed, what comes is dropped,
// so a thread that outlives the window never calls into it. Copies share one post.
class GuiPost {
  public:
    // On the receiver's thread.
    explicit GuiPost(QObject* receiver) : target_(std::make_shared<detail::PostTarget>()) {
        new detail::PostKeeper(receiver, target_);
    }

    template <typename F>
    void operator()(F&& call) const {
        std::lock_guard lock(target_->mutex);
        if (target_->keeper) {
            post_queued(target_->keeper, std::forward<F>(call));
        }
    }
    // Calls made from now on are dropped; those already queued still run.
    void close() {
        std::lock_guard lock(target_->mutex);
        target_->keeper = nullptr;
    }
    // On the receiver's thread, for a post used once: closes it and lets its keeper go.
    void retire() {
        QObject* keeper = nullptr;
        {
            std::lock_guard lock(target_->mutex);
            keeper = std::exchange(target_->keeper, nullptr);
        }
        if (keeper) {
            keeper->deleteLater();
        }
    }

  private:
    std::shared_ptr<detail::PostTarget> target_;
};

}  // namespace varnelo

#pragma once

#include <QObject>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include "gui/gui_post.h"

namespace varnelo {

// The window's one way to do slow work (KeePassXC's AsyncTask::runThenCallback shape): `work()`
// runs on a thread of its own, then `callback` runs on the thread of `receiver` (the GUI thread
// for the window's objects) with what `work` returned, or with nothing when it returns void. If
// the receiver is destroyed first, the callback is dropped and never runs, so it may use the
// receiver freely. Call it on the receiver's thread.
//
// `work` owns everything it touches (capture by value or shared pointer, never the receiver): it
// may outlive the window, because the thread is detached. That is deliberate: closing the window
// during a network call must not wait for it, and a QThread would have to be kept and must never
// be destroyed while running. An exception escaping `work` ends the program, as from any thread:
// catch inside it and return the failure as part of the result.
//
// The result reaches the GUI thread through GuiPost, a hand-off the thread checker sees. The
// returned future is ready once `work` has returned and the callback is queued; most callers
// ignore it, one that must not go before the work is done (a file being written) waits on it.
template <typename W, typename C>
std::shared_future<void> run_then_callback(QObject* receiver, W work, C callback) {
    GuiPost post(receiver);
    std::promise<void> ended;
    std::shared_future<void> done = ended.get_future().share();
    std::thread([post, work = std::move(work), callback = std::move(callback),
                 ended = std::move(ended)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<W&>>) {
            work();
            post([post, callback = std::move(callback)]() mutable {
                post.retire();
                callback();
            });
        } else {
            post([post, callback = std::move(callback), result = work()]() mutable {
                post.retire();
                callback(std::move(result));
            });
        }
        ended.set_value();
    }).detach();
    return done;
}

}  // namespace varnelo

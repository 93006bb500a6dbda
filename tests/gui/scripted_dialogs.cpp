/*
 * Stands in for real dialog boxes in GUI tests: each call first appends a record to one shared
 * list and, where a reply is needed, takes it from the front of a queue the test fills. Open and
 * save dialogs share the path queue, so paths must be queued in the order the dialogs appear.
 */
#include "gui/scripted_dialogs.h"

namespace varnelo::testing {

void ScriptedDialogs::information(const QString& title, const QString& text) {
    shown.push_back({"information", title, text, {}, {}});
}

void ScriptedDialogs::warning(const QString& title, const QString& text) {
    shown.push_back({"warning", title, text, {}, {}});
}

void ScriptedDialogs::error(const QString& title, const QString& text) {
    shown.push_back({"error", title, text, {}, {}});
}

bool ScriptedDialogs::ask_yes_no(const QString& title, const QString& text) {
    shown.push_back({"question", title, text, {}, {}});
    // Runs between the recording and the reading of the queue, so the hook can still push the
    // answer this call returns.
    if (while_asking) {
        while_asking();
    }
    if (yes_no_answers.empty()) {
        return false;
    }
    bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

QString ScriptedDialogs::open_file(const QString& title, const QStringList& filters) {
    shown.push_back({"open", title, filters.join(";;"), {}, {}});
    if (file_answers.empty()) {
        return {};
    }
    QString answer = file_answers.front();
    file_answers.pop_front();
    return answer;
}

QString ScriptedDialogs::save_file(const QString& title, const QString& default_suffix,
                                   const QStringList& filters, const QString& start_path,
                                   QString* selected_filter) {
    shown.push_back({"save", title, filters.join(";;"), default_suffix, start_path});
    // Consumed even when the caller passes no pointer or the path then comes out empty.
    if (!filter_answers.empty()) {
        if (selected_filter != nullptr) {
            *selected_filter = filter_answers.front();
        }
        filter_answers.pop_front();
    }
    if (file_answers.empty()) {
        return {};
    }
    QString answer = file_answers.front();
    file_answers.pop_front();
    return answer;
}

}  // namespace varnelo::testing

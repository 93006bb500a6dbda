#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/dialogs.h"

namespace varnelo::testing {

// Records every box and dialog instead of showing it, and answers from queues.
class ScriptedDialogs final : public Dialogs {
  public:
    struct Shown {
        std::string kind;  // "information", "warning", "error", "question", "open", "save"
        QString title;
        QString text;    // message text, or the dialog's filters joined by ";;"
        QString suffix;  // save dialogs: default suffix
        QString start;   // save dialogs: the folder and name it starts at
    };

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString open_file(const QString& title, const QStringList& filters) override;
    QString save_file(const QString& title, const QString& default_suffix,
                      const QStringList& filters, const QString& start_path = {},
                      QString* selected_filter = nullptr) override;

    // Answers, consumed in order; an empty queue answers No / Cancel.
    std::deque<bool> yes_no_answers;
    std::deque<QString> file_answers;
    // The type each save dialog answers as chosen; an empty queue chooses none ("All files").
    std::deque<QString> filter_answers;
    // Called while a question is shown, before it is answered (what happens meanwhile).
    std::function<void()> while_asking;

    std::vector<Shown> shown;
    const Shown* last() const { return shown.empty() ? nullptr : &shown.back(); }
};

}  // namespace varnelo::testing

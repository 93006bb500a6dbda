// A box would hold a benchmark that drives the window: each one is answered at once and counted,
// so the benchmark can tell a shown box as a failure.
#pragma once

#include <QString>
#include <QStringList>

#include "gui/dialogs.h"

namespace varnelo::bench {

class CountingDialogs final : public Dialogs {
  public:
    void information(const QString&, const QString&) override { ++shown; }
    void warning(const QString&, const QString&) override { ++shown; }
    void error(const QString&, const QString&) override { ++shown; }
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    QString open_file(const QString&, const QStringList&) override { return {}; }
    QString save_file(const QString&, const QString&, const QStringList&, const QString&,
                      QString*) override {
        return {};
    }
    int shown = 0;
};

}  // namespace varnelo::bench

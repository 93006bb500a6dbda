#pragma once

#include <QDesktopServices>
#include <QUrl>

namespace varnelo {

// Hands a link or a folder to the desktop (browser, file manager), so tests can record it instead.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // False when nothing could open it.
    virtual bool open_url(const QUrl& url) = 0;
};

class DesktopUrlOpener final : public UrlOpener {
  public:
    bool open_url(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace varnelo

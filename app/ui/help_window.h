// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QTextBrowser;

namespace Ui {
class HelpWindow;
}

namespace wattline::ui {

// The user's guide in a window of its own, so that it works on a machine without a web browser.
// Links between the guide's pages stay inside it; links to the web go to the browser.
class HelpWindow final : public QWidget {
    Q_OBJECT

public:
    // guideFolder holds index.html and the pages and pictures it links to.
    explicit HelpWindow(const QString& guideFolder, QWidget* parent = nullptr);
    ~HelpWindow() override;

    // The guide that ships with the program: installed beside it, or in the source tree of a
    // build. Empty when there is none.
    static QString findGuide();

    QTextBrowser* browser() const;

private:
    std::unique_ptr<Ui::HelpWindow> ui_;
};

}  // namespace wattline::ui

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/help_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QShortcut>
#include <QUrl>

#include "ui_help_window.h"

namespace wattline::ui {

// The Qt::Window flag makes this a top-level window even when it has a parent.
HelpWindow::HelpWindow(const QString& guideFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::HelpWindow>()) {
    ui_->setupUi(this);
    // The window frees itself when closed, so a pointer kept by whoever opened it is dangling
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    QTextBrowser* browser = ui_->browser;
    // With the guide folder as search path, relative links and picture names in the pages resolve
    // inside that folder.
    browser->setSearchPaths({guideFolder});
    browser->setSource(
        QUrl::fromLocalFile(QDir(guideFolder).filePath(QStringLiteral("index.html"))));
    connect(ui_->backButton, &QPushButton::clicked, browser, &QTextBrowser::backward);
    connect(ui_->forwardButton, &QPushButton::clicked, browser, &QTextBrowser::forward);
    connect(ui_->homeButton, &QPushButton::clicked, browser, &QTextBrowser::home);
    connect(ui_->closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QWidget::close);
    connect(browser, &QTextBrowser::backwardAvailable, ui_->backButton, &QWidget::setEnabled);
    connect(browser, &QTextBrowser::forwardAvailable, ui_->forwardButton, &QWidget::setEnabled);
    // Both buttons start disabled because a new browser has no history yet. From then on
    // backwardAvailable and forwardAvailable keep them in step.
    ui_->backButton->setEnabled(false);
    ui_->forwardButton->setEnabled(false);
    // Runs after each page change: the title of the loaded page, taken from the page itself, is
    // added to the window title. A page without a title leaves the plain title.
    connect(browser, &QTextBrowser::sourceChanged, this, [this, browser] {
        const QString title = browser->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Wattline User's Guide")
                                       : QStringLiteral("Wattline User's Guide - ") + title);
    });
}

HelpWindow::~HelpWindow() = default;

QTextBrowser* HelpWindow::browser() const {
    return ui_->browser;
}

// Candidates are tried in order: the installed share folder, a help folder beside the program,
// then the source tree. The first that holds index.html wins, and cleanPath removes the "..". For
// example, a program in /usr/bin finds /usr/share/wattline/help.
QString HelpWindow::findGuide() {
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{appDir + QStringLiteral("/../share/wattline/help"),
                                 appDir + QStringLiteral("/help"),
                                 QStringLiteral(WATTLINE_SOURCE_HELP_DIR)};
    for (const QString& folder : candidates) {
        if (QFileInfo::exists(folder + QStringLiteral("/index.html"))) {
            return QDir::cleanPath(folder);
        }
    }
    return {};
}

}  // namespace wattline::ui

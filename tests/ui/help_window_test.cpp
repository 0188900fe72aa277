// SPDX-License-Identifier: GPL-3.0-or-later
// The user's guide inside the program, on Qt's offscreen platform.
#include "app/ui/help_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using wattline::ui::HelpWindow;

// Where the first link to page sits in the browser's viewport; a null point when there is none.
QPoint linkPosition(QTextBrowser* browser, const QString& page) {
    // Walks every block and fragment in document order and takes the first anchor whose href
    // equals page exactly, as written in the guide's HTML.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor() && fragment.charFormat().anchorHref() == page) {
                QTextCursor cursor(browser->document());
                // The middle of the fragment keeps the point inside the link. ensureCursorVisible
                // scrolls the link into view, so the centre of the cursor rectangle is a viewport
                // position that a click can hit.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                browser->setTextCursor(cursor);
                browser->ensureCursorVisible();
                return browser->cursorRect(cursor).center();
            }
        }
    }
    // A default QPoint is (0, 0), which isNull reports as null, so callers test for a missing link
    // with isNull.
    return {};
}

TEST(HelpWindowTest, ShowsTheGuideAndFollowsItsLinksInside) {
    const QString guide = HelpWindow::findGuide();
    ASSERT_FALSE(guide.isEmpty());
    HelpWindow window(guide);
    window.show();
    QTextBrowser* browser = window.browser();
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Wattline user's guide"));

    const QPoint link = linkPosition(browser, QStringLiteral("command-line.html"));
    ASSERT_FALSE(link.isNull());
    // The click goes to the viewport, as a user's would, so the browser follows the link by itself
    // rather than through setSource.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, link);
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("The command line"));
    EXPECT_TRUE(browser->source().isLocalFile());
    EXPECT_TRUE(browser->source().toLocalFile().endsWith(QStringLiteral("command-line.html")));
    // Following the link pushed the guide onto the browser's history, so backward returns to its
    // title.
    EXPECT_TRUE(browser->isBackwardAvailable());
    browser->backward();
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Wattline user's guide"));
}

}  // namespace

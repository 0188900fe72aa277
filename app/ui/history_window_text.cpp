// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/history_window_text.h"

#include <QDateTime>

#include "common/text_format.h"
#include "history/run_text.h"

namespace wattline::ui {

QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

QString visible(const std::string& text, int most) {
    QString shown = toQt(text);
    for (QChar& c : shown) {
        const char16_t code = c.unicode();
        // Codes below 0x20 move to Unicode's Control Pictures block at the same offset. A line
        // feed 0x0A shows as U+240A and a tab 0x09 as U+2409. DEL 0x7F has its own picture,
        // U+2421. All other characters are kept.
        if (code < 0x20) {
            c = QChar(char16_t(0x2400 + code));
        } else if (code == 0x7F) {
            c = QChar(char16_t(0x2421));
        }
    }
    // The length counts UTF-16 units. With most = 5, "charger-A" becomes "charg" plus an ellipsis.
    // Text of exactly `most` units is not cut, and a negative `most` never cuts.
    if (most >= 0 && shown.size() > most) {
        shown = shown.left(most) + QChar(0x2026);
    }
    return shown;
}

QString localTime(const std::string& utc) {
    // Text that is not an ISO date and time is shown as stored, so a malformed time still appears
    // in the table.
    const QDateTime time = QDateTime::fromString(toQt(utc), Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : toQt(utc);
}

std::string testTitle(history::TestKind test) {
    switch (test) {
        case history::TestKind::Sweep:
            return "Voltage vs. Current";
        case history::TestKind::Step:
            return "Step Response";
        case history::TestKind::Realtime:
            return "Real-Time Graph";
        case history::TestKind::Qualify:
            return "Qualification";
    }
    // Reached only for a value outside the four kinds, since each case returns.
    return "Test";
}

std::string verdictText(history::Verdict verdict, bool complete, history::TestKind test) {
    // A qualification without pass or fail had checks skipped and none failed.
    const char* none = test == history::TestKind::Qualify ? "SKIPPED" : "";
    std::string text = verdict == history::Verdict::Pass   ? "PASS"
                       : verdict == history::Verdict::Fail ? "FAIL"
                                                           : none;
    if (!complete) {
        text += text.empty() ? "incomplete" : " (incomplete)";
    }
    return text;
}

QColor verdictColour(history::Verdict verdict) {
    // Any verdict other than pass or fail maps to an invalid QColor.
    return verdict == history::Verdict::Pass   ? QColor(0, 128, 0)
           : verdict == history::Verdict::Fail ? QColor(200, 0, 0)
                                               : QColor();
}

std::string runLine(const history::Run& run) {
    std::string line = formatText("run %lld, ", static_cast<long long>(run.id)) +
                       localTime(run.timeUtc).toStdString() + ", " + testTitle(run.test);
    const std::string verdict = verdictText(run.verdict, run.complete, run.test);
    // An empty verdict drops its comma too. A complete run with no pass or fail that is not a
    // qualification ends at the test title.
    return verdict.empty() ? line : line + ", " + verdict;
}

std::vector<QString> rowHeadings(history::TestKind test) {
    switch (test) {
        case history::TestKind::Sweep:
            return {QStringLiteral("Current (mA)"), QStringLiteral("Voltage (V)"),
                    QStringLiteral("Lower (V)"),    QStringLiteral("Upper (V)"),
                    QStringLiteral("Verdict"),      QStringLiteral("Measured (mA)"),
                    QStringLiteral("Note")};
        case history::TestKind::Step:
            return {QStringLiteral("Time (us)"), QStringLiteral("Voltage (V)"),
                    QStringLiteral("Verdict")};
        case history::TestKind::Realtime:
            return {QStringLiteral("Time (ms)"), QStringLiteral("Voltage (V)"),
                    QStringLiteral("Total (mA)")};
        case history::TestKind::Qualify:
            // The check's line, as wattline-cli qualify prints it.
            return {QStringLiteral("Profile"), QStringLiteral("Check"),   QStringLiteral("Value"),
                    QStringLiteral("Limit"),   QStringLiteral("Verdict"), QStringLiteral("Reason")};
    }
    // Used only for a kind outside the four cases.
    return {QStringLiteral("Voltage (V)"), QStringLiteral("Verdict")};
}

}  // namespace wattline::ui

// SPDX-License-Identifier: GPL-3.0-or-later
// The tracer window on Qt's offscreen platform, opened from the main window, with a simulated
// KT450 on a real pseudo-terminal.
#include "app/ui/tracer_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "app/ui/main_window.h"
#include "app/ui/trace_details_view.h"
#include "app/ui/trace_file_window.h"
#include "app/ui/trace_list_view.h"
#include "support/file_text.h"
#include "ui/window_harness.h"
#include "ui_main_window.h"
#include "ui_trace_file_window.h"
#include "ui_tracer_window.h"

using namespace std::chrono_literals;
using namespace wattline;

namespace {

using wattline::testing::fileText;

// A row's cells without its time (column 1), which differs from run to run.
std::vector<std::string> withoutTime(std::vector<std::string> cells) {
    // Drops the cell at index 1, so {"0", "12.345", " GoodCRC"} becomes {"0", " GoodCRC"}. A row
    // with one cell or none comes back unchanged.
    if (cells.size() > 1) {
        cells.erase(cells.begin() + 1);
    }
    return cells;
}

// Cell texts of the rows shown, but for their times, each row's cells joined by "|".
std::vector<std::string> shownRows(const ui::TraceListView& list, int rows) {
    // Reads the rows the list shows, counted from its top row. Each cell is followed by "|",
    // including the last, which is why every entry of kNegotiationRows ends in "|".
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) {
        std::string joined;
        for (const std::string& cell : withoutTime(list.row(r).cells)) {
            joined += cell + "|";
        }
        out.push_back(joined);
    }
    return out;
}

// Sends only the press, straight to the widget and synchronously, so the list acts on it without
// having focus and before the next line runs.
void pressKey(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

// Presses the left button at x 100 in the given shown row, with no release. Rows past the last
// shown one land below them.
void clickRow(QWidget& list, int row) {
    // The point is 5 pixels below the top of the row: kFirstRowTop + row * kRowHeight + 5. Row 2,
    // for example, gives kFirstRowTop + 2 * kRowHeight + 5.
    const QPointF at(100, trace_geometry::kFirstRowTop + row * trace_geometry::kRowHeight + 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, list.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &press);
}

// The details without the line's timing (under the heading), which differs from run to run.
std::string detailsText(const ui::TraceDetailsView& details) {
    // Cuts from the newline before "Arrived at " up to the next newline, which is kept. So
    // "Heading\nArrived at …\n\nObject" becomes "Heading\n\nObject". With no newline after it,
    // find gives npos, and the erase runs to the end. Text without that line is returned as it is.
    std::string text = details.toPlainText().toStdString();
    if (const auto at = text.find("\nArrived at "); at != std::string::npos) {
        text.erase(at, text.find('\n', at + 1) - at);
    }
    return text;
}

// The position in its store of the list's selected line, -1 for none.
long long selectedPosition(const ui::TraceListView& list, const TraceStore& store) {
    // The selection is held as a sequence number, so it is turned into a position by subtracting
    // the first sequence the store still holds. A first of 100 and a selection of 102 give 2.
    const auto selected = list.selectedSequence();
    return selected ? static_cast<long long>(*selected - store.sequenceRange().first) : -1;
}

class TracerWindowTest : public wattline::testing::WindowHarness {
protected:
    // Every pumpUntil in these tests that names no limit gives up after 8 seconds.
    TracerWindowTest() : WindowHarness(8s) {}

    void SetUp() override {
        // Each test gets its own documents folder, so the proposed paths and exported files below
        // belong to it alone.
        documents = wattline::testing::useOwnDocumentsFolder("wattline-tracer");
    }

    void TearDown() override {
        // The window and the testers go before the folder is removed. This override replaces the
        // harness's own TearDown, so the close has to be repeated here.
        closeWindow();
        std::filesystem::remove_all(documents);
    }

    // The main window with a simulated tester connected.
    void openMainWindow(std::uint8_t firmware = 46) {
        // With noise at 0 the simulated readings do not vary. Firmware 46 is high enough for the
        // tracer; RefusedBelowFirmware40 passes 39.
        sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        options.firmwareVersion = firmware;
        openWindowOn(options);
    }

    ui::TracerWindow& openTracer() {
        // Opens the tracer the way a user does, then returns the window that the main window now
        // holds.
        window->form().tracerButton->click();
        EXPECT_NE(window->tracerWindow(), nullptr);
        return *window->tracerWindow();
    }

    // Waits until the list shows count lines (the repaint after the last one has happened).
    bool waitForShownLines(ui::TracerWindow& tracer, std::uint32_t count) {
        // Three things must hold: the store has at least count lines; the view's largest top row
        // has followed them; and the last row that should be filled shows a position. The last two
        // mean the list has repainted. The top row is count − 16 but never below 0, so 8 lines
        // give 0 and 22 lines give 6.
        return pumpUntil([&] {
            const auto& view = tracer.list().viewState();
            // The index of the last shown row that should hold a line, capped at the last row:
            // count 8 gives 7.
            const int shown = std::min<int>(static_cast<int>(count), trace_geometry::kRows) - 1;
            return tracer.store().count() >= count &&
                   view.largestTopRow() == std::max<int>(0, static_cast<int>(count) - 16) &&
                   !tracer.list().row(shown).cells[0].empty();
        });
    }

    // The test's documents folder, from useOwnDocumentsFolder; TearDown deletes it.
    std::filesystem::path documents;
};

// A plugged source's negotiation as shownRows gives it, times removed. The capabilities, request,
// accept and ready messages each come from one side and are answered with a GoodCRC from the
// other.
const std::vector<std::string> kNegotiationRows{
    "0| Source_Capabilities| DFP| Source|3.0|0|6| 0x0801912C|",
    "1| GoodCRC| UFP| Sink|3.0|0|0|  |",
    "2| Request| UFP| Sink|3.0|0|1| 0x1104B12C|",
    "3| GoodCRC| DFP| Source|3.0|0|0|  |",
    "4| Accept| DFP| Source|3.0|1|0|  |",
    "5| GoodCRC| UFP| Sink|3.0|1|0|  |",
    "6| PS_RDY| DFP| Source|3.0|2|0|  |",
    "7| GoodCRC| UFP| Sink|3.0|2|0|  |",
};

}  // namespace

TEST_F(TracerWindowTest, OpensOnceTracesWhileOpenAndStopsTracingWhenClosed) {
    // The default firmware 46 is accepted, so the button opens the tracer.
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    EXPECT_EQ(tracer.windowTitle(), "Power Delivery Protocol Tracer and Message Generator");
    EXPECT_TRUE(tracer.isVisible());
    // The simulated tester tracks the trace mode it was sent, so this shows that opening the
    // window switched tracing on.
    EXPECT_TRUE(tester()->tracing()) << "SetTraceMode 1 at opening";
    // While the tracer is open the connection waits 3000 ms for replies; after it closes this
    // drops back to 500 ms.
    EXPECT_EQ(connection.replyTimeout(), 3000ms);
    EXPECT_EQ(tracer.form().viewModeList->currentText(), "Default");
    // The three views are Default, Extended Data and Raw Messages, at indexes 0, 1 and 2, as the
    // later tests select them.
    EXPECT_EQ(tracer.form().viewModeList->count(), 3);

    // Asking again brings the open window back instead of a second one.
    window->form().tracerButton->click();
    EXPECT_EQ(window->tracerWindow(), &tracer);
    // A second click neither warns nor asks anything.
    EXPECT_TRUE(prompts.shown().empty());

    tracer.form().exitButton->click();
    // The window closes asynchronously, so the test pumps events until the main window no longer
    // holds it.
    ASSERT_TRUE(pumpUntil([&] { return window->tracerWindow() == nullptr; }));
    EXPECT_FALSE(tester()->tracing()) << "SetTraceMode 0 at closing";
    EXPECT_EQ(connection.replyTimeout(), 500ms);

    // The next request creates a fresh window with an empty trace.
    ui::TracerWindow& again = openTracer();
    EXPECT_EQ(again.store().count(), 0U);
    EXPECT_TRUE(tester()->tracing());
    // Quitting the program with the tracer open switches tracing off too.
    window.reset();
    EXPECT_FALSE(tester()->tracing());
}

TEST_F(TracerWindowTest, AttachAfterADetachShowsTheNegotiationInOrder) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    // Unplugging and replugging makes the simulated source negotiate again. The wait for the port
    // to be unready makes sure the detach was seen before the source comes back.
    tester()->unplugSource();
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() == 0; }));
    tester()->plugSource();
    // The eight lines of kNegotiationRows are traced from the replug.
    ASSERT_TRUE(waitForShownLines(tracer, 8));
    EXPECT_EQ(shownRows(tracer.list(), 8), kNegotiationRows);
    // Rows are coloured by sender: the source's row uses kOtherRowFill, the tester's answer uses
    // kSinkRowFill, and a row with no line uses kEmptyRowFill.
    EXPECT_EQ(tracer.list().row(0).fill, kOtherRowFill) << "Source_Capabilities from the source";
    EXPECT_EQ(tracer.list().row(1).fill, kSinkRowFill) << "GoodCRC from the tester";
    EXPECT_EQ(tracer.list().row(8).fill, kEmptyRowFill);
    // Eight lines fit in the rows, so neither the view state nor the widget shows a scroll bar.
    EXPECT_FALSE(tracer.list().viewState().scrollBar().shown);
    EXPECT_FALSE(tracer.form().traceScrollBar->isVisible());

    // Still tracing: a profile change adds its request and answers, and the view follows.
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() != 0; }));
    // setCurrentIndex does not emit activated, which Qt emits only for a user's pick. The test
    // emits it by hand so the main window acts as it would on a click.
    window->form().voltageList->setCurrentIndex(1);
    Q_EMIT window->form().voltageList->activated(1);
    // 14 lines are the 8 before plus the 6 of the new negotiation.
    ASSERT_TRUE(waitForShownLines(tracer, 14));
    // Row 8 is the ninth line, the first of the new negotiation; cell 2 is its message name.
    EXPECT_EQ(tracer.list().row(8).cells[2], " Request");
}

// Each message shows when it arrived, in every view, and the details say how long after the one
// before it: the frames of a negotiation arrive one after the other, so their times increase.
TEST_F(TracerWindowTest, EveryViewShowsWhenEachMessageArrived) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    tester()->unplugSource();
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() == 0; }));
    tester()->plugSource();
    ASSERT_TRUE(waitForShownLines(tracer, 8));
    // The stored times are what the cells must show, and the details compute from them.
    const auto lines = tracer.store().lines(0, 8);
    ASSERT_EQ(lines.size(), 8U);
    ui::TraceListView& list = tracer.list();
    for (int mode = 0; mode < 3; ++mode) {
        tracer.form().viewModeList->setCurrentIndex(mode);
        // Column 1 is the time in all three views.
        EXPECT_EQ(traceColumns(list.viewState().mode())[1].headerBottom, "  Time (ms)");
        double previous = -1.0;
        for (int r = 0; r < 8; ++r) {
            const std::string& cell = list.row(r).cells.at(1);
            EXPECT_EQ(cell, formatTraceTime(lines[static_cast<std::size_t>(r)].timeUs));
            // Counting from the dot, the cell must hold the dot and three digits: "12.345" has
            // length 6 and its dot at index 2, which gives 4. A cell with no dot makes find return
            // npos, and the check fails.
            ASSERT_EQ(cell.size() - cell.find('.'), 4U) << cell << ": three decimals";
            const double ms = std::stod(cell);
            // The times increase strictly from row to row, in every view.
            EXPECT_GT(ms, previous) << "row " << r << " in view " << mode;
            previous = ms;
        }
    }
    clickRow(list, 2);
    const std::string expected = "Arrived at " + formatTraceTime(lines[2].timeUs) + " ms, " +
                                 formatTraceTime(lines[2].timeUs - lines[1].timeUs) +
                                 " ms after the previous message\n\n";
    EXPECT_NE(tracer.details().toPlainText().toStdString().find(expected), std::string::npos)
        << tracer.details().toPlainText().toStdString();
}

TEST_F(TracerWindowTest, ViewsSelectorsScrollingAndClearLog) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    ui::TraceListView& list = tracer.list();
    // Three objects, an extended message with chunk number 9, then filler lines.
    tracer.store().append(
        "0,Source_Capabilities,DFP,Source,3.0,0,3,0x0801912C 0x0002D12C 0x0003C0C8,"
        "0xA1312C9101082CD10200C8C00300");
    tracer.store().append("0,Country_Codes,DFP,Source,3.0,2,1,0x0000,0xAE91004C0000");
    // The lines were put straight into the store, so the list is told about them and refreshes its
    // rows and selectors.
    list.linesAppended();
    // A row with several objects shows its first one until another is picked.
    EXPECT_EQ(list.row(0).cells.back(), " 0x0801912C");
    // Row 0's selector offers one item per data object.
    QComboBox* selector = list.selector(0);
    ASSERT_TRUE(selector->isEnabled());
    ASSERT_EQ(selector->count(), 3);
    EXPECT_EQ(selector->itemText(2), " 3");
    // The extended row has no selector to use, and shows " Extended" instead of an object.
    EXPECT_FALSE(list.selector(1)->isEnabled());
    EXPECT_EQ(list.row(1).cells.back(), " Extended");
    EXPECT_FALSE(list.selector(2)->isEnabled()) << "a row without a line";

    // Picking item 2 shows the third object in row 0's last cell.
    Q_EMIT selector->activated(2);
    EXPECT_EQ(list.row(0).cells.back(), " 0x0003C0C8");
    tracer.form().viewModeList->setCurrentIndex(1);  // Extended Data
    // The Extended Data view has its own columns for the extended row.
    EXPECT_EQ(withoutTime(list.row(1).cells),
              (std::vector<std::string>{"1", "0", "1", "9", "0", " 0x0000"}));
    // Selectors appear only in the Default view.
    EXPECT_TRUE(selector->isHidden());
    tracer.form().viewModeList->setCurrentIndex(2);  // Raw Messages
    // In Raw Messages, column 3 holds the line's last field unchanged.
    EXPECT_EQ(list.row(0).cells[3], " 0xA1312C9101082CD10200C8C00300");
    tracer.form().viewModeList->setCurrentIndex(0);
    EXPECT_FALSE(selector->isHidden());
    EXPECT_EQ(selector->currentIndex(), 2) << "the pick is kept across views";
    EXPECT_EQ(list.row(0).cells.back(), " 0x0003C0C8");

    // The 17th line brings the scroll bar and the view follows; the wheel moves one line.
    for (int i = 0; i < 15; ++i) {
        tracer.store().append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    }
    list.linesAppended();
    EXPECT_TRUE(tracer.form().traceScrollBar->isVisible());
    EXPECT_EQ(tracer.form().traceScrollBar->maximum(), 1);
    EXPECT_EQ(list.viewState().topRow(), 1);
    EXPECT_EQ(list.row(0).cells[0], "1");
    // An angle delta of 120 is one wheel notch upward, and it moves the view up one line. The
    // scroll bar follows the view.
    QWheelEvent up(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&list, &up);
    EXPECT_EQ(list.viewState().topRow(), 0);
    EXPECT_EQ(tracer.form().traceScrollBar->value(), 0);
    // The action is emitted directly, as a drag to the bottom would emit it, and the list follows
    // the bar.
    Q_EMIT tracer.form().traceScrollBar->actionTriggered(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(list.viewState().topRow(), 1);

    // Clearing empties the store and the rows: the bar goes, every selector is disabled and every
    // row has the empty fill.
    tracer.form().clearLogButton->click();
    EXPECT_EQ(tracer.store().count(), 0U);
    EXPECT_FALSE(tracer.form().traceScrollBar->isVisible());
    for (int r = 0; r < trace_geometry::kRows; ++r) {
        EXPECT_FALSE(list.selector(r)->isEnabled()) << r;
        EXPECT_EQ(list.row(r).fill, kEmptyRowFill) << r;
    }
}

// The widest text of each column, in the fonts the list paints with, fits its column: no name,
// digit or header is clipped whatever fonts the desktop gives (Tahoma is rarely there).
TEST_F(TracerWindowTest, ColumnsFitTheirLongestTextsInTheFontInUse) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    const ui::TraceListView& list = tracer.list();
    // The checks measure with the fonts the list really paints with, not with the fonts named in
    // its design.
    const QFontMetrics header(list.headerFont());
    const QFontMetrics row(list.rowFont());
    // Of the runs made of one character repeated count times, returns the widest. On a tie it
    // keeps the earlier character. For digits and 6, this is the widest six-digit position in the
    // row font.
    const auto widest = [&row](const QString& digits, int count) {
        QString text;
        int most = -1;
        for (const QChar digit : digits) {
            const QString candidate(count, digit);
            if (row.horizontalAdvance(candidate) > most) {
                most = row.horizontalAdvance(candidate);
                text = candidate;
            }
        }
        return text;
    };
    QString longestName;
    // The longest name is searched over codes 0 to 127, each with the leading space that cells put
    // before names. The empty starting string measures 0, so the first name that has any width
    // replaces it.
    for (std::uint32_t code = 0; code < 128; ++code) {
        const std::string_view name = messageNameOf(code);
        const QString text = QStringLiteral(" ") +
                             QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (row.horizontalAdvance(text) > row.horizontalAdvance(longestName)) {
            longestName = text;
        }
    }
    const QString position = widest(QStringLiteral("0123456789"), 6);
    // A day of tracing in milliseconds, with three decimals.
    const QString time = widest(QStringLiteral("0123456789"), 8) + QStringLiteral(".999");
    const QString hex = QStringLiteral("0123456789ABCDEF");
    struct Cell {
        TraceViewMode mode;
        std::size_t column;
        QString text;
    };
    // Each entry names a view, a column in it, and the widest text that column must hold.
    const Cell cells[] = {
        {TraceViewMode::Default, 0, position},
        {TraceViewMode::Default, 1, time},
        {TraceViewMode::Default, 2, longestName},
        {TraceViewMode::Default, 8, QStringLiteral(" 0x") + widest(hex, 8)},
        {TraceViewMode::RawMessages, 0, position},
        {TraceViewMode::RawMessages, 1, time},
        {TraceViewMode::RawMessages, 2, longestName},
        {TraceViewMode::RawMessages, 3, QStringLiteral(" 0x") + widest(hex, 60)},  // 30 bytes
        {TraceViewMode::ExtendedData, 0, position},
        {TraceViewMode::ExtendedData, 1, time},
        {TraceViewMode::ExtendedData, 6, QStringLiteral(" 0x") + widest(hex, 52)},
    };
    // Within the cell's outline: a pixel of it on each side.
    for (const Cell& cell : cells) {
        EXPECT_LE(row.horizontalAdvance(cell.text) + 2, list.columnWidth(cell.mode, cell.column))
            << cell.text.toStdString();
    }
    for (const TraceViewMode mode :
         {TraceViewMode::Default, TraceViewMode::ExtendedData, TraceViewMode::RawMessages}) {
        // The enum value is used as the combo index, so the list lays out that view.
        tracer.form().viewModeList->setCurrentIndex(static_cast<int>(mode));
        const auto columns = traceColumns(mode);
        // right adds up the column widths from the first column's left edge, giving the right edge
        // of the rows.
        int right = trace_geometry::kFirstColumnLeft;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int width = list.columnWidth(mode, c);
            // A column may grow for the fonts in use but never shrinks below the width its
            // description gives.
            EXPECT_GE(width, columns[c].width) << "the specified width is the least";
            // Both header lines must fit with the same one-pixel margin as the cells.
            for (const std::string_view text : {columns[c].headerTop, columns[c].headerBottom}) {
                EXPECT_LE(header.horizontalAdvance(QString::fromLatin1(
                              text.data(), static_cast<qsizetype>(text.size()))) +
                              2,
                          width)
                    << text;
            }
            right += width;
        }
        if (mode == TraceViewMode::Default) {
            // Only the Default view has the selector column after its cells.
            right += trace_geometry::kSelectorWidth;
        }
        EXPECT_LE(right, list.width()) << "the list has room for its widest view";
        // The window makes room: the scroll bar beside the rows, the details beyond it.
        const QScrollBar& bar = *tracer.form().traceScrollBar;
        // The scroll bar sits one pixel right of the rows' right edge, so it moves with the widest
        // view.
        EXPECT_EQ(bar.x(), list.x() + right + 1);
        EXPECT_GT(tracer.form().detailsGroup->x(), bar.geometry().right());
        EXPECT_GT(tracer.form().detailsGroup->x(), list.geometry().right());
        EXPECT_LE(tracer.form().detailsGroup->geometry().right(), tracer.width());
    }
    // On a screen narrower than the window the details give up width first, down to 260.
    const int screenWidth = tracer.screen()->availableGeometry().width();
    // Either the window fits the screen, or the details box has already shrunk to 260 pixels.
    EXPECT_TRUE(tracer.width() <= screenWidth || tracer.form().detailsGroup->width() == 260)
        << tracer.width() << " on " << screenWidth;
    // A window built directly, with no file read, must still place its details to the right of its
    // list.
    ui::TraceFileWindow offline(std::make_unique<TraceStore>(8), "trace.csv", 0);
    EXPECT_GT(offline.form().detailsGroup->x(), offline.list().geometry().right());
    EXPECT_LE(offline.form().detailsGroup->geometry().right(), offline.width());
}

TEST_F(TracerWindowTest, ExportWritesTheFileAndReportsAFailure) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    // Two lines: a GoodCRC whose first field is 1, and the hard reset line.
    tracer.store().append("1,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    tracer.store().append(kHardResetTraceLine);
    const auto file = documents / "trace.csv";
    {
        // The older, longer file shows that the export truncates; no tail of the old text may be
        // left.
        std::ofstream old(file);
        old << "an older and longer file that the export replaces as a whole\n";
    }
    // The scripted dialog answers with this path and filter 0.
    prompts.saveChoices.push_back(SaveFileChoice{file.string(), 0});
    tracer.form().exportButton->click();
    ASSERT_EQ(prompts.saveRequests.size(), 1U);
    const SaveFileRequest& request = prompts.saveRequests[0];
    EXPECT_EQ(request.title, "Select a csv file name");
    EXPECT_EQ(request.filters, std::vector<std::string>{"CSV Files (*.CSV)"});
    EXPECT_EQ(request.defaultSuffix, "csv");
    // The first export proposes the folder under documents with no file name; the trailing "" ends
    // the path with a separator.
    EXPECT_EQ(std::filesystem::path(request.proposedPath),
              documents / "Brindell" / "Voltaris" / "");
    // The export writes a header and then one CRLF-ended record per line, leaving out the first
    // field of each stored line. The hard reset line has blank fields.
    EXPECT_EQ(fileText(file),
              "Message Type,Port Data Role,Port Power Role,Specification Revision,Message ID,"
              "Number of Data Objects,Data,Raw Message\r\n"
              "GoodCRC,UFP,Sink,2.0,0,0, ,0x4100\r\n"
              "Hard Reset, , , , , , , \r\n");
    EXPECT_TRUE(prompts.shown().empty());
    // Each save dialog remembers its own name: Save Log still proposes the log's, the next
    // export this one.
    window->form().saveLogButton->click();
    ASSERT_EQ(prompts.saveRequests.size(), 2U);
    EXPECT_EQ(std::filesystem::path(prompts.saveRequests[1].proposedPath).filename(),
              "WatbenchLog.txt");

    // A file that cannot be written is reported; nothing is left behind.
    const auto unwritable = documents / "no-such-folder" / "trace.csv";
    prompts.saveChoices.push_back(SaveFileChoice{unwritable.string(), 0});
    tracer.form().exportButton->click();
    ASSERT_EQ(prompts.saveRequests.size(), 3U);
    // The export now proposes the name of its last file.
    EXPECT_EQ(std::filesystem::path(prompts.saveRequests[2].proposedPath),
              documents / "Brindell" / "Voltaris" / "trace.csv");
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_EQ(prompts.shown()[0].title, "Watbench Error");
    EXPECT_EQ(prompts.shown()[0].icon, MessageIcon::Error);
    EXPECT_NE(prompts.shown()[0].text.find("Could not export the trace."), std::string::npos);
    EXPECT_NE(prompts.shown()[0].text.find(unwritable.string()), std::string::npos);
    // The failed export must not have created the missing folder.
    EXPECT_FALSE(std::filesystem::exists(unwritable.parent_path()));

    // A cancelled dialog writes nothing and says nothing.
    tracer.form().exportButton->click();
    EXPECT_EQ(prompts.shown().size(), 1U);
}

TEST_F(TracerWindowTest, RefusedBelowFirmware40) {
    // Firmware 39 is below the tracer's minimum.
    openMainWindow(39);
    window->form().tracerButton->click();
    EXPECT_EQ(window->tracerWindow(), nullptr);
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_EQ(prompts.shown()[0].title, "Firmware out of date");
    // The tester was never asked to trace.
    EXPECT_FALSE(tester()->tracing());
}

TEST_F(TracerWindowTest, AClickOrTheKeysSelectALineAndItsDecodedFieldsShowBeside) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    ui::TraceListView& list = tracer.list();
    // Two decodable lines, then 20 GoodCRCs: 22 lines, so the view follows to top row 6 (22 − 16).
    tracer.store().append(
        "0,Source_Capabilities,DFP,Source,3.0,0,2,0x0801912C 0x0002D12C,0xA1212C9101082CD10200");
    tracer.store().append("0,Request,UFP,Sink,3.0,0,1,0x2003212C,0x82102C210320");
    for (int i = 0; i < 20; ++i) {
        tracer.store().append("0,GoodCRC,UFP,Sink,2.0,0,0, ,0x4100");
    }
    list.linesAppended();
    ASSERT_EQ(list.viewState().topRow(), 6);
    EXPECT_EQ(detailsText(tracer.details()), "") << "nothing selected yet";

    pressKey(list, Qt::Key_Home);
    EXPECT_EQ(selectedPosition(list, tracer.store()), 0);
    EXPECT_EQ(list.viewState().topRow(), 0) << "scrolled to show the selection";
    EXPECT_EQ(detailsText(tracer.details()),
              "Source_Capabilities: DFP, Source, revision 3.0, message ID 0, 2 data objects\n\n"
              "Object 1 (0x0801912C): Fixed 5.00 V 3.00 A\n"
              "    Unconstrained power\n"
              "Object 2 (0x0002D12C): Fixed 9.00 V 3.00 A\n");
    // Down selects the Request. Its details decode it against the capabilities line before it.
    pressKey(list, Qt::Key_Down);
    EXPECT_EQ(selectedPosition(list, tracer.store()), 1);
    EXPECT_NE(detailsText(tracer.details())
                  .find("Object 1 (0x2003212C): Request #2 9.00 V operating 2.00 A max 3.00 A\n"
                        "    Refers to: Fixed 9.00 V 3.00 A"),
              std::string::npos)
        << detailsText(tracer.details());
    EXPECT_EQ(list.row(1).fill, kSinkRowFill) << "a selected row keeps its colour";

    clickRow(list, 0);
    EXPECT_EQ(selectedPosition(list, tracer.store()), 0);
    // Row 30 lies below the last row, so the press hits no line and the selection stays at 0.
    clickRow(list, 30);  // below the rows: the selection stays
    EXPECT_EQ(selectedPosition(list, tracer.store()), 0);

    // End selects the last line, 21, and the view shows it at the bottom with top row 6.
    pressKey(list, Qt::Key_End);
    EXPECT_EQ(selectedPosition(list, tracer.store()), 21);
    EXPECT_EQ(list.viewState().topRow(), 6);
    EXPECT_EQ(detailsText(tracer.details()), "GoodCRC: UFP, Sink, revision 2.0, message ID 0\n\n");
    // Page Up moves the selection up 16 lines, from 21 to 5, and that line becomes the top row.
    pressKey(list, Qt::Key_PageUp);
    EXPECT_EQ(selectedPosition(list, tracer.store()), 5);
    EXPECT_EQ(list.viewState().topRow(), 5);
    pressKey(list, Qt::Key_Up);
    // Up gives 4, and Page Up would give −12, so the selection stops at 0.
    pressKey(list, Qt::Key_PageUp);
    EXPECT_EQ(selectedPosition(list, tracer.store()), 0) << "stops at the first line";

    // Picking a data object in a row's selector selects that row too.
    list.scroll(LogScrollModel::Request::Top);
    Q_EMIT list.selector(0)->activated(1);
    EXPECT_EQ(list.row(0).cells.back(), " 0x0002D12C");
    EXPECT_EQ(selectedPosition(list, tracer.store()), 0);

    // Clearing the log drops the selection and empties the details.
    tracer.form().clearLogButton->click();
    EXPECT_FALSE(list.selectedSequence());
    EXPECT_EQ(detailsText(tracer.details()), "");
}

TEST_F(TracerWindowTest, OpenTraceShowsAnExportedTraceOfflineAndABadFileChangesNothing) {
    openMainWindow();
    ui::TracerWindow& tracer = openTracer();
    tester()->unplugSource();
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() == 0; }));
    tester()->plugSource();
    ASSERT_TRUE(waitForShownLines(tracer, 8));
    const auto file = documents / "negotiation.csv";
    prompts.saveChoices.push_back(SaveFileChoice{file.string(), 0});
    // The live negotiation is exported here so that it can be opened again as a file.
    tracer.form().exportButton->click();

    // The scripted open dialog answers with the exported file.
    prompts.openChoices.push_back(file.string());
    tracer.form().openTraceButton->click();
    ASSERT_EQ(prompts.openRequests.size(), 1U);
    EXPECT_EQ(prompts.openRequests[0].title, "Open Trace");
    EXPECT_EQ(prompts.openRequests[0].filters,
              (std::vector<std::string>{"CSV Files (*.csv *.CSV)", "All Files (*)"}));
    // The open dialog starts in the folder of the last export.
    EXPECT_EQ(std::filesystem::path(prompts.openRequests[0].startPath),
              documents / "Brindell" / "Voltaris");
    ui::TraceFileWindow* offline = tracer.openedTrace();
    ASSERT_NE(offline, nullptr);
    EXPECT_TRUE(offline->isVisible());
    EXPECT_EQ(offline->windowTitle(), "negotiation.csv - Offline Trace");
    EXPECT_EQ(offline->store().count(), 8U);
    // The trace read back shows the same rows as the live one, times aside, and the same colours.
    EXPECT_EQ(shownRows(offline->list(), 8), kNegotiationRows);
    EXPECT_EQ(offline->list().row(1).fill, kSinkRowFill);

    // The same decoding offline: the request against the capabilities before it.
    pressKey(offline->list(), Qt::Key_Down);
    pressKey(offline->list(), Qt::Key_Down);
    pressKey(offline->list(), Qt::Key_Down);
    EXPECT_EQ(selectedPosition(offline->list(), offline->store()), 2);
    EXPECT_NE(detailsText(offline->details())
                  .find("Request #1 5.00 V operating 3.00 A max 3.00 A\n"
                        "    Refers to: Fixed 5.00 V 3.00 A\n"
                        "    No USB suspend"),
              std::string::npos)
        << detailsText(offline->details());
    offline->form().viewModeList->setCurrentIndex(2);
    EXPECT_EQ(offline->list().row(2).cells[3], " 0x82102CB10411");
    // The file holds no times, so the time cell is empty.
    EXPECT_EQ(offline->list().row(2).cells[1], "") << "a saved trace keeps no times";

    // A damaged copy: the first bad line is named, no window opens, the live trace stays.
    std::string text = fileText(file);
    // In the file, the fourth record is the GoodCRC from the source.
    const auto fourth = text.find("GoodCRC,DFP,Source");
    ASSERT_NE(fourth, std::string::npos);
    text.replace(text.find(",0xA101", fourth), 7, ",0xA1");
    const auto damaged = documents / "damaged.csv";
    // Written in binary so that the CRLF line ends stay as the export wrote them.
    std::ofstream(damaged, std::ios::binary) << text;
    const auto liveBefore = tracer.store().count();
    prompts.openChoices.push_back(damaged.string());
    tracer.form().openTraceButton->click();
    ASSERT_EQ(prompts.shown().size(), 1U);
    EXPECT_EQ(prompts.shown()[0].text, "Could not open the trace.\n" + damaged.string() +
                                           ", line 5: its Raw Message is shorter than a message "
                                           "header (2 bytes)");
    EXPECT_EQ(prompts.shown()[0].title, "Watbench Error");
    // The failed open leaves the earlier offline window in place, and the live store and its rows
    // unchanged.
    EXPECT_EQ(tracer.openedTrace(), offline);
    EXPECT_EQ(tracer.store().count(), liveBefore);
    EXPECT_EQ(shownRows(tracer.list(), 8), kNegotiationRows);

    // The offline window closes asynchronously, and the tracer drops its pointer once it has gone.
    offline->form().closeButton->click();
    EXPECT_TRUE(pumpUntil([&] { return tracer.openedTrace() == nullptr; }));
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The tracer window's message generator on Qt's offscreen platform, with the main window and a
// simulated KT450 on a real pseudo-terminal.
#include "app/ui/generator_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/main_window.h"
#include "app/ui/trace_list_view.h"
#include "app/ui/tracer_window.h"
#include "ui/window_harness.h"
#include "ui_generator_panel.h"
#include "ui_main_window.h"
#include "ui_tracer_window.h"

using namespace std::chrono_literals;
using namespace wattline;

namespace {

using Clock = std::chrono::steady_clock;

// Opens the main window on a simulated tester with its noise set to zero, presses the tracer
// button, and keeps pointers to the tracer window, its generator panel and that panel's form,
// which stay null until SetUp has run.
class GeneratorPanelTest : public wattline::testing::WindowHarness {
protected:
    GeneratorPanelTest() : WindowHarness(8s) {}

    void SetUp() override {
        sim::SimulatedTesterOptions options;
        options.noiseMv = 0;
        openWindowOn(options);
        // An assertion that fails inside a called helper only returns from that helper, so the
        // fixture stops here instead of clicking on a window that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        window->form().tracerButton->click();
        ASSERT_NE(window->tracerWindow(), nullptr);
        tracer = window->tracerWindow();
        panel = &tracer->generator();
        form = &panel->form();
    }

    // findText gives -1 for a type the list lacks; the assertion reports the name and stops before
    // setCurrentIndex(-1) would clear the selection.
    void pick(const QString& type) {
        const int index = form->typeList->findText(type);
        ASSERT_GE(index, 0) << type.toStdString();
        form->typeList->setCurrentIndex(index);
    }

    // The rows the list shows whose line is marked sent (light purple).
    std::vector<std::string> purpleRows() const {
        std::vector<std::string> out;
        // The list's kRows rows are scanned top to bottom; cells[2] is the message column, whose
        // text starts with a space, as in " Request".
        for (int r = 0; r < trace_geometry::kRows; ++r) {
            if (tracer->list().row(r).fill == kSentRowFill) {
                out.push_back(tracer->list().row(r).cells[2]);
            }
        }
        return out;
    }

    ui::TracerWindow* tracer = nullptr;
    ui::GeneratorPanel* panel = nullptr;
    Ui::GeneratorPanel* form = nullptr;
};

}  // namespace

TEST_F(GeneratorPanelTest, TypeListAndTheFormOfEachClass) {
    EXPECT_EQ(panel->title(), "Message Generator");
    EXPECT_EQ(form->typeLabel->text(), "Type:");
    EXPECT_EQ(form->sendButton->text(), "Send Message");
    // 43 types, from Accept at index 0 to Wait at index 42, with Custom selected although it is
    // not first.
    ASSERT_EQ(form->typeList->count(), 43);
    EXPECT_EQ(form->typeList->itemText(0), "Accept");
    EXPECT_EQ(form->typeList->itemText(42), "Wait");
    EXPECT_EQ(form->typeList->currentText(), "Custom") << "selected at opening";

    // Per type: the form label's text, empty when it must be hidden; whether the wide field shows
    // and its maximum length; whether the object fields show.
    struct Shown {
        const char* type;
        const char* label;  // empty: hidden
        bool wide;
        int wideLimit;
        bool objects;
    };
    // Custom comes again at the end, so leaving Hard Reset must bring back its label and field.
    // Each limit fits the byte count written as hex with a 0x prefix: 30 bytes give 2 + 60 = 62,
    // and 26 bytes give 2 + 52 = 54.
    const Shown forms[] = {
        {"Custom", "Message (Form: Hexadecimal; Least Significant Byte First; 30 Bytes Max)", true,
         62, false},
        {"Accept", "", false, 0, false},
        {"Request", "Data Objects (Form: Hexadecimal; Most Significant Byte First; 4 Bytes Each)",
         false, 0, true},
        {"Status", "Data (Form: Hexadecimal; Least Significant Byte First; 26 Bytes Max)", true, 54,
         false},
        {"Hard Reset", "", false, 0, false},
        {"Custom", "Message (Form: Hexadecimal; Least Significant Byte First; 30 Bytes Max)", true,
         62, false},
    };
    for (const Shown& s : forms) {
        SCOPED_TRACE(s.type);
        pick(s.type);
        EXPECT_EQ(form->formLabel->isVisible(), *s.label != '\0');
        if (*s.label != '\0') {
            EXPECT_EQ(form->formLabel->text(), s.label);
        }
        EXPECT_EQ(form->wideField->isVisible(), s.wide);
        if (s.wide) {
            EXPECT_EQ(form->wideField->maxLength(), s.wideLimit);
        }
        // Every object field is checked for every type. The limit of 10 is the length of a full
        // 4-byte object such as 0x2104B12C, and it holds even while the fields are hidden.
        for (std::size_t i = 0; i < kObjectFieldCount; ++i) {
            EXPECT_EQ(panel->objectField(i)->isVisible(), s.objects) << i;
            EXPECT_EQ(panel->objectField(i)->maxLength(), 10);
        }
    }

    // Switching keeps the texts, but the extended form empties one longer than 54 characters.
    form->wideField->setText(QString(54, '1'));
    // 54 characters fit the Status limit exactly, so switching through Request and Status must
    // leave both texts unchanged.
    panel->objectField(2)->setText("1F");
    pick("Request");
    pick("Status");
    EXPECT_EQ(form->wideField->text(), QString(54, '1'));
    EXPECT_EQ(panel->objectField(2)->text(), "1F");
    pick("Custom");
    // 55 characters still fit Custom's limit of 62, and Accept has no field of its own, so only
    // the switch to the extended type can have emptied it.
    form->wideField->setText(QString(55, '1'));
    pick("Accept");
    pick("Vendor_Defined_Extended");
    EXPECT_EQ(form->wideField->text(), "");
}

TEST_F(GeneratorPanelTest, SentMessagesArePaintedPurpleAndTheButtonWaitsForAQuietTrace) {
    pick("Request");
    panel->objectField(0)->setText("2104b12c");  // object 2, 9 V at 3 A
    // The store's count before the click, so that only the lines this send caused are counted
    // below.
    const std::uint32_t before = tracer->store().count();
    form->sendButton->click();
    EXPECT_FALSE(form->sendButton->isEnabled());
    EXPECT_EQ(panel->objectField(0)->text(), "0x2104B12C") << "the corrected text";
    // The request's last four bytes are the object least significant byte first: 0x2104B12C goes
    // out as 2C B1 04 21.
    ASSERT_FALSE(tester()->messageRequests().empty());
    EXPECT_EQ(tester()->messageRequests().back(),
              (std::vector<std::uint8_t>{0x15, 2, 1, 0x2C, 0xB1, 0x04, 0x21}));

    // The button comes back only once the trace has been quiet for a whole 1050 ms tick.
    std::uint32_t seen = before;
    Clock::time_point lastLine = Clock::now();
    // Each poll notes the time the store's count last changed. The wait ends when the button is
    // enabled again, and the gap since that last change is measured then.
    ASSERT_TRUE(pumpUntil([&] {
        if (tracer->store().count() != seen) {
            seen = tracer->store().count();
            lastLine = Clock::now();
        }
        return form->sendButton->isEnabled();
    }));
    const auto quiet = Clock::now() - lastLine;
    EXPECT_GE(quiet, 1000ms) << "back "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()
                             << " ms after the last trace line";
    EXPECT_EQ(seen - before, 6U) << "Request, Accept and PS_RDY, each with its GoodCRC";
    EXPECT_EQ(purpleRows(), std::vector<std::string>{" Request"});
    // The port's requested voltage is waited for on its own, because the button's return alone
    // does not show that the source has applied it.
    ASSERT_TRUE(pumpUntil([&] { return port.requestedMv.load() == 9000; }))
        << "the source took the request";
    EXPECT_TRUE(prompts.shown().empty());

    // A control message and a custom one: each marks its own line only.
    tracer->form().clearLogButton->click();
    pick("Get_Source_Cap");
    form->sendButton->click();
    ASSERT_TRUE(pumpUntil([&] { return form->sendButton->isEnabled(); }));
    EXPECT_EQ(purpleRows(), std::vector<std::string>{" Get_Source_Cap"});
    EXPECT_EQ(tracer->list().row(2).cells[2], " Source_Capabilities");

    tracer->form().clearLogButton->click();
    pick("Custom");
    form->wideField->setText("0x980a");  // Get_Revision with message ID 5: header 0A98
    form->sendButton->click();
    EXPECT_EQ(form->wideField->text(), "0x980A");
    ASSERT_TRUE(pumpUntil([&] { return form->sendButton->isEnabled(); }));
    EXPECT_EQ(purpleRows(), std::vector<std::string>{" Get_Revision"});
    // The field's bytes 98 0A, read least significant first, give 0x0A98. The store's pending send
    // still holds this header after the trace went quiet.
    EXPECT_EQ(tracer->store().pendingSend().customHeader, 0x0A98);
}

TEST_F(GeneratorPanelTest, HardResetShowsItsLineAtOnce) {
    pick("Hard Reset");
    form->sendButton->click();
    // Before any event runs: the line is in the list already.
    EXPECT_EQ(tracer->list().row(0).cells[2], " Hard Reset");
    EXPECT_EQ(tracer->list().row(0).fill, kSentRowFill);
    // The store holds the same line in its comma-separated form at once, and the tester has
    // received the request before any event ran.
    EXPECT_EQ(tracer->store().lines(0, 1).at(0).text, "1,Hard Reset, , , , , , , ");
    EXPECT_EQ(tester()->messageRequests().back(), (std::vector<std::uint8_t>{0x15, 0, 3}));
    // Waiting for the button lets the source renegotiate. Its Source_Capabilities line must follow
    // as row 1 without being marked as sent.
    ASSERT_TRUE(pumpUntil([&] { return form->sendButton->isEnabled(); }));
    EXPECT_EQ(tracer->list().row(1).cells[2], " Source_Capabilities") << "the renegotiation";
    EXPECT_EQ(purpleRows(), std::vector<std::string>{" Hard Reset"});
}

TEST_F(GeneratorPanelTest, RefusedAndFailedSendsSayWhyAndGiveTheButtonBack) {
    pick("Request");
    // Two bad objects: letters in field 4, and nine hex digits in field 1, one more than a 4-byte
    // object holds. The one message shown names field 1, counting data objects from 1.
    panel->objectField(4)->setText("xyz");
    panel->objectField(1)->setText("123456789");
    form->sendButton->click();
    EXPECT_TRUE(form->sendButton->isEnabled());
    EXPECT_EQ(prompts.shown(), (std::vector<wattline::testing::ShownMessage>{
                                   {"Length of data object 2 exceeds the maximum allowed length.",
                                    "Watbench Error", MessageIcon::Warning, false}}));
    // After the refusal the bad fields are emptied, the empty field 0 is filled as 0x00000000, and
    // the button stays usable.
    EXPECT_EQ(panel->objectField(4)->text(), "");
    EXPECT_EQ(panel->objectField(1)->text(), "");
    EXPECT_EQ(panel->objectField(0)->text(), "0x00000000");

    prompts.clear();
    // With every object field empty, Request has nothing to send, so it is refused before any
    // request reaches the tester.
    for (std::size_t i = 0; i < kObjectFieldCount; ++i) {
        panel->objectField(i)->clear();
    }
    form->sendButton->click();
    EXPECT_TRUE(
        prompts.saw("The set message type requires at least one data object.", "Wattline: Error"));
    EXPECT_TRUE(form->sendButton->isEnabled());
    EXPECT_TRUE(tester()->messageRequests().empty()) << "nothing went to the tester";

    // With the charger gone the tester cannot deliver it.
    prompts.clear();
    // The wait ends only when the port reports nothing attached, so the send below is made with no
    // source present.
    tester()->unplugSource();
    ASSERT_TRUE(pumpUntil([&] { return port.attachedAndReady.load() == 0; }));
    pick("Get_Source_Cap");
    form->sendButton->click();
    EXPECT_TRUE(form->sendButton->isEnabled());
    EXPECT_TRUE(prompts.saw("No device under test connected", "Wattline: Error"));
    // kNoPendingSend shows that, after the refusal, the store awaits no sent line.
    EXPECT_EQ(tracer->store().pendingSend().code, kNoPendingSend);
}

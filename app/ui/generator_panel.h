// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "common/message_sink.h"
#include "monitor/port_status.h"
#include "pdtrace/message_generator.h"
#include "pdtrace/trace_store.h"
#include "tester/tester_connection.h"

class QLabel;
class QLineEdit;

namespace Ui {
class GeneratorPanel;
}

namespace wattline::ui {

// The tracer window's "Message Generator" group: the type list, the input form of the selected
// type, and "Send Message", which checks and converts the input and has the tester send the
// message. After a sent message the button stays off until the trace has been quiet for a whole
// 1050 ms tick of the re-enable timer. GUI thread only; the send blocks for the tester's reply.
class GeneratorPanel final : public QGroupBox {
    Q_OBJECT

public:
    explicit GeneratorPanel(QWidget* parent = nullptr);
    ~GeneratorPanel() override;

    // What the panel works with; all of it outlives the attachment.
    struct Context {
        TesterConnection& tester;
        PortStatus& port;  //!< the monitoring loop's attached-and-ready flag
        std::atomic<bool>& testerConnected;
        TraceStore& store;
        MessageSink& prompts;
        std::function<void()> linesAppended;  //!< the list shows a line the panel added
    };
    void attach(Context context);
    // The store is about to go: stops the timer; Send does nothing any more.
    void detach();

    Ui::GeneratorPanel& form() { return *ui_; }
    QLineEdit* objectField(std::size_t index) const { return objectFields_.at(index); }

    void send();

private:
    void applyForm();
    GeneratorFields readFields() const;
    void showFields(const GeneratorFields& fields);
    void onReenableTick();

    std::unique_ptr<Ui::GeneratorPanel> ui_;
    std::array<QLineEdit*, kObjectFieldCount> objectFields_{};
    std::array<QLabel*, kObjectFieldCount> objectLabels_{};
    std::optional<Context> context_;
    SendButtonGate gate_;
    QTimer reenableTimer_;
};

}  // namespace wattline::ui

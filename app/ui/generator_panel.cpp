// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/generator_panel.h"

#include <QLabel>
#include <QLineEdit>

#include "ui_generator_panel.h"

namespace wattline::ui {

namespace {

QString fromText(std::string_view text) {
    // Built from a pointer and a size, because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

GeneratorPanel::GeneratorPanel(QWidget* parent)
    : QGroupBox(parent),
      ui_(std::make_unique<Ui::GeneratorPanel>()),
      gate_([this] { return context_ && context_->store.takeActivity(); }) {
    ui_->setupUi(this);
    // The arrays let the loops address the eight numbered fields and labels by index.
    objectFields_ = {ui_->objectField1, ui_->objectField2, ui_->objectField3, ui_->objectField4,
                     ui_->objectField5, ui_->objectField6, ui_->objectField7, ui_->objectField8};
    objectLabels_ = {ui_->objectLabel1, ui_->objectLabel2, ui_->objectLabel3, ui_->objectLabel4,
                     ui_->objectLabel5, ui_->objectLabel6, ui_->objectLabel7, ui_->objectLabel8};
    for (std::string_view name : generatorTypeNames()) {
        ui_->typeList->addItem(fromText(name));
    }
    // A scrolling drop-down of maxVisibleItems rows instead of a popup over the whole screen.
    ui_->typeList->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    ui_->typeList->setCurrentText(fromText(kCustomMessageType));
    // The Custom form is shown before the signals are connected, so no handler runs during setup.
    applyForm();

    // Any change of the entry (a pick, the keyboard, the wheel) switches the form.
    connect(ui_->typeList, &QComboBox::currentIndexChanged, this, [this] { applyForm(); });
    connect(ui_->sendButton, &QPushButton::clicked, this, [this] { send(); });
    // Precise: a coarse timer may fire early, and the button must not come back before a whole
    // quiet interval.
    reenableTimer_.setTimerType(Qt::PreciseTimer);
    reenableTimer_.setInterval(SendButtonGate::kQuietInterval);
    connect(&reenableTimer_, &QTimer::timeout, this, [this] { onReenableTick(); });
}

GeneratorPanel::~GeneratorPanel() = default;

void GeneratorPanel::attach(Context context) {
    context_.emplace(std::move(context));
}

void GeneratorPanel::detach() {
    // Stopped first, so no further tick asks the gate about a store that is going away.
    reenableTimer_.stop();
    context_.reset();
}

void GeneratorPanel::applyForm() {
    const std::string type = ui_->typeList->currentText().toStdString();
    // A type without a known form falls back to the Custom form.
    const GeneratorForm form = generatorFormOf(type).value_or(GeneratorForm::Custom);
    const GeneratorFormLayout layout = generatorFormLayout(form);
    ui_->formLabel->setText(fromText(layout.label));
    ui_->formLabel->setVisible(!layout.label.empty());
    if (layout.wideField) {
        // Emptied before the limit shrinks: the field would otherwise cut the text itself.
        const std::string typed = ui_->wideField->text().toStdString();
        // The logic decides how much of the typed text the new form keeps; the field is rewritten
        // only when that differs.
        const std::string kept = wideTextForForm(form, typed);
        if (kept != typed) {
            ui_->wideField->setText(fromText(kept));
        }
        ui_->wideField->setMaxLength(layout.wideFieldMaxLength);
    }
    // Hidden fields keep their text, and readFields still reads it.
    ui_->wideField->setVisible(layout.wideField);
    for (std::size_t i = 0; i < kObjectFieldCount; ++i) {
        objectFields_[i]->setVisible(layout.objectFields);
        objectLabels_[i]->setVisible(layout.objectFields);
    }
}

GeneratorFields GeneratorPanel::readFields() const {
    GeneratorFields fields;
    fields.wide = ui_->wideField->text().toStdString();
    for (std::size_t i = 0; i < kObjectFieldCount; ++i) {
        fields.objects[i] = objectFields_[i]->text().toStdString();
    }
    return fields;
}

void GeneratorPanel::showFields(const GeneratorFields& fields) {
    const auto show = [](QLineEdit* field, const std::string& text) {
        const QString shown = fromText(text);
        if (field->text() != shown) {
            field->setText(shown);
        }
    };
    show(ui_->wideField, fields.wide);
    for (std::size_t i = 0; i < kObjectFieldCount; ++i) {
        show(objectFields_[i], fields.objects[i]);
    }
}

void GeneratorPanel::send() {
    // Without an attached context, before attach or after detach, Send does nothing.
    if (!context_) {
        return;
    }
    gate_.sendStarted();
    // The button is off from here on; only the gate's answer below turns it back on.
    ui_->sendButton->setEnabled(false);

    Context& c = *context_;
    // showFields puts these fields back after the send, so any change the send made to them
    // appears in the form.
    GeneratorFields fields = readFields();
    // The two lambdas read the port flag and the connection state when the send asks, not when the
    // target is built.
    const GeneratorTarget target{c.tester, c.store,
                                 [&c] { return c.port.attachedAndReady.load() != 0; },
                                 [&c] { return c.testerConnected.load() && !c.tester.linkLost(); }};
    const SendOutcome outcome =
        sendGeneratedMessage(ui_->typeList->currentText().toStdString(), fields, target);
    showFields(fields);
    // Only a hard reset line needs the list told; linesAppended may be empty, so it is checked
    // first.
    if (outcome.hardResetLine && c.linesAppended) {
        c.linesAppended();
    }
    // sendFinished reports whether the wait for a whole quiet interval must start.
    if (gate_.sendFinished(outcome.kind)) {
        reenableTimer_.start();  // starts over when already running
    }
    ui_->sendButton->setEnabled(gate_.enabled());
    if (outcome.kind != SendOutcome::Kind::Sent) {
        // Any outcome other than Sent is shown to the user with its own message and title.
        c.prompts.showMessage(outcome.message, std::string(outcome.title));
    }
}

void GeneratorPanel::onReenableTick() {
    // Keeps running until the window closes, as the button's rule needs nothing else.
    gate_.tick();
    // On each tick the gate re-checks the trace's quiet time, and the button follows its answer.
    ui_->sendButton->setEnabled(gate_.enabled());
}

}  // namespace wattline::ui

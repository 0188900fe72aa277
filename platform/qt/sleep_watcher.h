// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>

namespace wattline::platform {

// Tells when the system is about to sleep: logind's PrepareForSleep signal on the system bus.
// Without logind or the bus it stays silent.
class SleepWatcher final : public QObject {
    Q_OBJECT

public:
    explicit SleepWatcher(std::function<void()> goingToSleep, QObject* parent = nullptr);

    bool watching() const { return watching_; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    std::function<void()> goingToSleep_;
    bool watching_ = false;
};

}  // namespace wattline::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/sleep_watcher.h"

#include <QDBusConnection>

namespace wattline::platform {

SleepWatcher::SleepWatcher(std::function<void()> goingToSleep, QObject* parent)
    : QObject(parent), goingToSleep_(std::move(goingToSleep)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // D-Bus signals are matched by their signature, so this connect names the slot.
        watching_ = bus.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(onPrepareForSleep(bool)));
    }
}

void SleepWatcher::onPrepareForSleep(bool start) {
    if (start && goingToSleep_) {
        goingToSleep_();
    }
}

}  // namespace wattline::platform

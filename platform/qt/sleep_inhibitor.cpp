// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace wattline::platform {

std::unique_ptr<SleepInhibitor> SleepInhibitor::acquire(const QString& why, QString* error) {
    // logind is reached on the system bus, not the session bus.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (error) {
            *error = QStringLiteral("no system bus");
        }
        return nullptr;
    }
    QDBusInterface logind(QStringLiteral("org.freedesktop.login1"),
                          QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), bus);
    // logind's Inhibit takes what, who, why and mode, and answers with a file descriptor; the lock
    // lasts while that descriptor stays open.
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        logind.call(QStringLiteral("Inhibit"), QStringLiteral("idle:sleep"),
                    QStringLiteral("Wattline"), why, QStringLiteral("block"));
    // Both a failed call and a reply without a usable descriptor count as failure.
    if (!reply.isValid() || !reply.value().isValid()) {
        if (error) {
            *error = reply.error().message();
        }
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it and plain new is used.
    return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(reply.value()));
}

}  // namespace wattline::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>
#include <memory>

namespace wattline::platform {

// Keeps the system from idling into sleep while the tester is monitored: a systemd-logind
// inhibitor lock ("idle:sleep") taken over the system bus and held until destruction. Where
// logind or the bus is missing, acquire() gives null and nothing is held.
class SleepInhibitor {
public:
    static std::unique_ptr<SleepInhibitor> acquire(const QString& why, QString* error = nullptr);

private:
    explicit SleepInhibitor(QDBusUnixFileDescriptor lock) : lock_(std::move(lock)) {}
    QDBusUnixFileDescriptor lock_;  //!< closing it releases the inhibitor
};

}  // namespace wattline::platform

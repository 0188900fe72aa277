// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/tester_watch.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace wattline::platform {

// Reports FT-X bridges (USB 0403:6015) whose tty comes or goes, through a udev monitor. The
// owner polls fd() for reading (a QSocketNotifier, poll()) and calls process() when it is
// readable; process() never blocks and runs the callback on the calling thread.
class UsbBridgeMonitor {
public:
    static std::unique_ptr<UsbBridgeMonitor> create(TesterChangeCallback callback,
                                                    std::string& error);
    ~UsbBridgeMonitor();
    UsbBridgeMonitor(const UsbBridgeMonitor&) = delete;
    UsbBridgeMonitor& operator=(const UsbBridgeMonitor&) = delete;

    int fd() const;
    // Handles every pending udev event.
    void process();

private:
    explicit UsbBridgeMonitor(TesterChangeCallback callback) : callback_(std::move(callback)) {}
    void rememberPresentBridges();
    // The bridge serial of a tty device, or empty when it is not on an FT-X bridge.
    static std::string bridgeSerial(udev_device* tty);

    TesterChangeCallback callback_;
    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    // tty syspath -> bridge serial, recorded at enumeration and arrival: once the device is
    // removed its USB parent can no longer be read.
    std::map<std::string, std::string> bridges_;
};

}  // namespace wattline::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/usb_bridge_monitor.h"

#include <libudev.h>

#include <cstring>

namespace wattline::platform {

namespace {

// An absent attribute reads as empty, so the id comparisons and the serial check in bridgeSerial
// fail for it.
std::string attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? value : "";
}

}  // namespace

std::unique_ptr<UsbBridgeMonitor> UsbBridgeMonitor::create(TesterChangeCallback callback,
                                                           std::string& error) {
    // The object is built first, so its destructor releases whatever was acquired when a later
    // step returns null.
    std::unique_ptr<UsbBridgeMonitor> watcher(new UsbBridgeMonitor(std::move(callback)));
    watcher->context_ = udev_new();
    if (!watcher->context_) {
        error = "udev is not available";
        return nullptr;
    }
    // The "udev" source delivers events after udev has processed them, so attributes can be read
    // from the device in the event.
    watcher->monitor_ = udev_monitor_new_from_netlink(watcher->context_, "udev");
    if (!watcher->monitor_) {
        error = "cannot listen to udev device events";
        return nullptr;
    }
    // Only tty events pass the filter; whether the tty sits on a bridge is checked per event in
    // bridgeSerial.
    if (udev_monitor_filter_add_match_subsystem_devtype(watcher->monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(watcher->monitor_) < 0) {
        error = "cannot receive udev tty events";
        return nullptr;
    }
    // Listening first, then enumerating: a bridge that arrives in between is seen by both,
    // which costs one repeated arrival but never a lost one.
    watcher->rememberPresentBridges();
    return watcher;
}

UsbBridgeMonitor::~UsbBridgeMonitor() {
    if (monitor_) {
        udev_monitor_unref(monitor_);
    }
    if (context_) {
        udev_unref(context_);
    }
}

// Valid only on an object that create returned; monitor_ is never null there.
int UsbBridgeMonitor::fd() const {
    return udev_monitor_get_fd(monitor_);
}

std::string UsbBridgeMonitor::bridgeSerial(udev_device* tty) {
    // The parent is owned by tty and released with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    // The same vendor and product ids as listUsbBridges; an empty result means the tty is not on
    // such a bridge or the bridge has no serial.
    if (!usb || attribute(usb, "idVendor") != "0403" || attribute(usb, "idProduct") != "6015") {
        return {};
    }
    return attribute(usb, "serial");
}

// Fills bridges_ so that a bridge present at start can be reported when it is removed later. The
// callback is not called here.
void UsbBridgeMonitor::rememberPresentBridges() {
    udev_enumerate* enumerate = udev_enumerate_new(context_);
    if (!enumerate) {
        return;
    }
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        const char* syspath = udev_list_entry_get_name(entry);
        udev_device* tty = udev_device_new_from_syspath(context_, syspath);
        if (!tty) {
            continue;
        }
        if (std::string serial = bridgeSerial(tty); !serial.empty()) {
            bridges_[syspath] = std::move(serial);
        }
        udev_device_unref(tty);
    }
    udev_enumerate_unref(enumerate);
}

void UsbBridgeMonitor::process() {
    // The monitor's socket is non-blocking: receive returns null once the queue is empty.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* syspath = udev_device_get_syspath(device);
        if (action && syspath) {
            // An "add" for a syspath already recorded overwrites the entry and reports the arrival
            // again. This is the repeat that create accepts.
            if (std::strcmp(action, "add") == 0) {
                if (std::string serial = bridgeSerial(device); !serial.empty()) {
                    bridges_[syspath] = serial;
                    if (callback_) {
                        callback_(serial, true);
                    }
                }
            } else if (std::strcmp(action, "remove") == 0) {
                // A removal is reported only for a recorded syspath, with the serial stored then.
                // Other tty removals and all other actions, such as "change", are ignored.
                if (const auto it = bridges_.find(syspath); it != bridges_.end()) {
                    const std::string serial = it->second;
                    bridges_.erase(it);
                    if (callback_) {
                        callback_(serial, false);
                    }
                }
            }
        }
        // Every received device is released, whether it was reported or not.
        udev_device_unref(device);
    }
}

}  // namespace wattline::platform

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace wattline {

// The main window's Device list: one entry per attached tester, its text the serial number.
// The window implements it over its drop-down list; MemoryDeviceList serves tests and tools.
// Indices follow the drop-down list's convention: -1 means no entry.
class DeviceList {
public:
    DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    virtual ~DeviceList() = default;

    virtual int count() const = 0;
    virtual std::string text(int index) const = 0;
    virtual void append(const std::string& text) = 0;
    virtual void remove(int index) = 0;
    virtual void clear() = 0;
    virtual int selectedIndex() const = 0;
    // Shows the entry as the selection without confirming it (no new selection starts).
    virtual void setSelectedIndex(int index) = 0;
};

// A Device list held in memory. Removing the selected entry leaves nothing selected.
class MemoryDeviceList final : public DeviceList {
public:
    int count() const override { return static_cast<int>(items_.size()); }
    std::string text(int index) const override;
    void append(const std::string& text) override { items_.push_back(text); }
    void remove(int index) override;
    void clear() override;
    int selectedIndex() const override { return selected_; }
    void setSelectedIndex(int index) override;

    const std::vector<std::string>& items() const { return items_; }

private:
    std::vector<std::string> items_;
    int selected_ = -1;
};

}  // namespace wattline

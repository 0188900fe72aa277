// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/device_list.h"

namespace wattline {

std::string MemoryDeviceList::text(int index) const {
    // An index outside 0 .. count() - 1, including the -1 of no selection, gives an empty string
    // instead of an out-of-range access.
    if (index < 0 || index >= count()) {
        return {};
    }
    return items_[static_cast<std::size_t>(index)];
}

void MemoryDeviceList::remove(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    items_.erase(items_.begin() + index);
    // Keeps the selection on the same entry: removing entry 1 while entry 3 is selected moves the
    // selection to 2.
    if (selected_ == index) {
        selected_ = -1;
    } else if (selected_ > index) {
        --selected_;
    }
}

void MemoryDeviceList::clear() {
    items_.clear();
    selected_ = -1;
}

void MemoryDeviceList::setSelectedIndex(int index) {
    selected_ = index >= 0 && index < count() ? index : -1;
}

}  // namespace wattline

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/low_latency.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/posix_serial_port.h"
#include "platform/pseudo_terminal.h"

namespace wattline::testing {
namespace {

namespace fs = std::filesystem;

class LowLatencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        pty_ = platform::PseudoTerminal::create(error);
        ASSERT_TRUE(pty_) << error;
        port_ = platform::PosixSerialPort::openTty(pty_->slavePath(), error);
        ASSERT_TRUE(port_) << error;
        struct stat info {};
        ASSERT_EQ(::fstat(port_->fd(), &info), 0);
        device_ = info.st_rdev;
    }

    std::unique_ptr<platform::PseudoTerminal> pty_;
    std::unique_ptr<platform::PosixSerialPort> port_;
    dev_t device_ = 0;
};

// A pseudo-terminal has neither the serial driver's flag nor a latency timer: asking changes
// nothing and fails nothing (the port above opened and works).
TEST_F(LowLatencyTest, PseudoTerminalIsLeftAsItIs) {
    const auto outcome = platform::requestLowLatency(port_->fd());
    EXPECT_FALSE(outcome.serialFlag);
    EXPECT_FALSE(outcome.timerSet);
    EXPECT_TRUE(outcome.timerFile.empty());
    EXPECT_FALSE(platform::findLatencyTimer(device_));
}

// The timer is found from where the device really sits in sysfs (its MAJOR:MINOR link), not from
// its name, and set to 1 ms when it can be written.
TEST_F(LowLatencyTest, TimerOfTheDevicesUsbSerialPortIsFoundAndSet) {
    std::string pattern = (fs::temp_directory_path() / "wattline-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path sys = pattern;
    const fs::path port = sys / "devices" / "pci0000:00" / "usb1" / "1-2" / "1-2:1.0" / "ttyUSB7";
    const fs::path tty = port / "tty" / "ttyUSB7";
    fs::create_directories(tty);
    std::ofstream(port / "latency_timer") << "16\n";
    std::ofstream(sys / "devices" / "pci0000:00" / "latency_timer") << "16\n";  // not ours
    fs::create_directories(sys / "dev" / "char");
    const std::string node = std::to_string(major(device_)) + ":" + std::to_string(minor(device_));
    fs::create_directory_symlink(fs::relative(tty, sys / "dev" / "char"),
                                 sys / "dev" / "char" / node);

    EXPECT_EQ(platform::findLatencyTimer(device_, sys), fs::canonical(port) / "latency_timer");
    const auto outcome = platform::requestLowLatency(port_->fd(), sys);
    EXPECT_TRUE(outcome.timerSet);
    int value = 0;
    std::ifstream(port / "latency_timer") >> value;
    EXPECT_EQ(value, 1);

    fs::remove_all(sys);
}

}  // namespace
}  // namespace wattline::testing

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tester/serial_port.h"

namespace wattline::platform {

// A serial device that may be a tester: a USB-serial bridge found through udev, or a tester
// announced in the announce directory (a simulator on a pseudo-terminal, for instance).
struct TesterPortInfo {
    enum class Source { UsbBridge, Announced };
    std::string serial;
    std::string path;
    Source source = Source::UsbBridge;
};

// FT-X bridges (USB 0403:6015) with a tty, whatever their serial number; the caller filters.
std::vector<TesterPortInfo> listUsbBridges();

// The announce directory: $WATTLINE_TESTER_DIR, else $XDG_RUNTIME_DIR/wattline/testers, else
// /tmp/wattline-<uid>/testers.
std::filesystem::path announceDirectory();

// Creates the announce directory (mode 0700) when missing. A directory that another user owns,
// or that others may write to, is refused: its files name devices that we would open.
bool ensureAnnounceDirectory(const std::filesystem::path& dir, std::string& error);

// Every regular file of the announce directory: named by serial number, holding the device path
// on its first line. Unreadable or empty files are skipped.
std::vector<TesterPortInfo> listAnnouncedTesters(const std::filesystem::path& dir);

// Bridges first, then announced testers.
std::vector<TesterPortInfo> listTesterPorts();

// The serial number of the first of those that is a tester ("KTPD..."), if any.
std::optional<std::string> firstTesterSerial();

// Announces a tester for as long as the object lives: the file is written atomically and removed
// on destruction.
class TesterAnnouncement {
public:
    static std::unique_ptr<TesterAnnouncement> create(const std::filesystem::path& dir,
                                                      const std::string& serial,
                                                      const std::string& devicePath,
                                                      std::string& error);
    ~TesterAnnouncement();
    TesterAnnouncement(const TesterAnnouncement&) = delete;
    TesterAnnouncement& operator=(const TesterAnnouncement&) = delete;

    const std::filesystem::path& file() const { return file_; }

private:
    explicit TesterAnnouncement(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
};

// Resolves a serial number to its device (bridges first, then announced testers) and opens it.
class SystemPortOpener final : public PortOpener {
public:
    std::unique_ptr<SerialPort> open(const std::string& serialNumber, std::string& error) override;
};

// Opens one fixed device path, whatever serial number is asked for (for --port PATH).
class PathPortOpener final : public PortOpener {
public:
    explicit PathPortOpener(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<SerialPort> open(const std::string& serialNumber, std::string& error) override;

private:
    std::string path_;
};

}  // namespace wattline::platform

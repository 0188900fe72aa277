// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// An announcement's first line is at most this long; an announced serial number at most this.
inline constexpr std::size_t kMaxAnnouncementLine = 1024;
inline constexpr std::size_t kMaxAnnouncedSerial = 64;

// Creates the announce directory (mode 0700) when missing. A directory that another user owns,
// or that others may write to, is refused: its files name devices that we would open.
bool ensureAnnounceDirectory(const std::filesystem::path& dir, std::string& error);
// The same check without creating anything (a symbolic link is refused too).
bool checkAnnounceDirectory(const std::filesystem::path& dir, std::string& error);

// The device path an announcement's content names: its first line, which must be an absolute
// path without control characters and shorter than kMaxAnnouncementLine.
std::optional<std::string> parseAnnouncement(std::string_view content);
// Whether a file name of the announce directory can be a serial number (printable, no blank).
bool isAnnouncedSerial(std::string_view name);
// Reads one announcement: a regular file of this user, not followed when it is a link.
std::optional<std::string> readAnnouncement(const std::filesystem::path& file);

// Every announcement of the announce directory (when the directory passes the check): named by
// serial number, holding the device path on its first line. Files that are no valid
// announcement, and announcements whose device no longer exists, are skipped.
std::vector<TesterPortInfo> listAnnouncedTesters(const std::filesystem::path& dir);

// Bridges first, then announced testers.
std::vector<TesterPortInfo> listTesterPorts();

// The serial number of the first of those that is a tester ("KTPD..."), if any.
std::optional<std::string> firstTesterSerial();

// Announces a tester for as long as the object lives: the file is written atomically and removed
// on destruction. A serial number that another live tester announces is refused.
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
    TesterAnnouncement(std::filesystem::path file, std::string devicePath)
        : file_(std::move(file)), devicePath_(std::move(devicePath)) {}
    std::filesystem::path file_;
    std::string devicePath_;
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

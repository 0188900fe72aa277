// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tester_ports.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/posix_serial_port.h"
#include "tester/tester_types.h"

namespace wattline::platform {

namespace fs = std::filesystem;

namespace {

// Vendor and product ids of the FT-X bridge, compared as text with the udev sysfs attributes
// idVendor and idProduct.
constexpr const char* kBridgeVendor = "0403";
constexpr const char* kBridgeProduct = "6015";

// An absent attribute reads as empty. The id comparisons then fail, and an empty serial is dropped
// by the caller.
std::string attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? value : "";
}

// What an announcement may name: something that exists and is no folder.
bool isAnnouncedDevice(const std::string& path) {
    // fs::status follows links, so a link is judged by its target. Any error, such as a dangling
    // link, gives false.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace

// Walks every tty udev knows and climbs to its USB device parent. It keeps those with the bridge
// ids, a device node and a serial. Without a udev context the list is empty. Each tty is released
// after use; the enumeration and the context are released at the end.
std::vector<TesterPortInfo> listUsbBridges() {
    std::vector<TesterPortInfo> result;
    udev* context = udev_new();
    if (!context) {
        return result;
    }
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate, "tty");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* tty =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!tty) {
                continue;
            }
            // The parent is owned by tty and released with it.
            udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
            const char* node = udev_device_get_devnode(tty);
            if (usb && node && attribute(usb, "idVendor") == kBridgeVendor &&
                attribute(usb, "idProduct") == kBridgeProduct) {
                const std::string serial = attribute(usb, "serial");
                // A bridge without a serial number cannot be asked for by serial, so it is left
                // out.
                if (!serial.empty()) {
                    result.push_back({serial, node, TesterPortInfo::Source::UsbBridge});
                }
            }
            udev_device_unref(tty);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    return result;
}

fs::path announceDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("WATTLINE_TESTER_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return fs::path(runtime) / "wattline" / "testers";
    }
    // Fallback when neither variable is usable: a per-user folder under /tmp, named by the numeric
    // uid.
    return fs::path("/tmp") / ("wattline-" + std::to_string(::getuid())) / "testers";
}

bool checkAnnounceDirectory(const fs::path& dir, std::string& error) {
    struct stat info {};
    // Every folder on the way counts: whoever may replace one of them (a link, another user's
    // folder, one that others may write to without the sticky bit) chooses what we would open.
    const fs::path absolute = fs::absolute(dir);
    fs::path step;
    // Iterating the absolute parent yields the root first, then one component at a time. So step
    // visits every ancestor from / down to the directory's parent, each checked with lstat, which
    // does not follow links.
    for (const fs::path& part : absolute.parent_path()) {
        step /= part;
        if (::lstat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = dir.string() + " is reached through " + step.string() +
                    ", which is not a directory (a symbolic link?)";
            return false;
        }
        // A group- or world-writable ancestor is accepted only with the sticky bit, as /tmp
        // usually has. There, others cannot rename or remove entries they do not own. Mode 1777
        // passes; 0777 fails.
        const bool othersMayReplace =
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
        // Ancestors may belong to root or to this user only.
        if ((info.st_uid != 0 && info.st_uid != ::getuid()) || othersMayReplace) {
            error = dir.string() + " is reached through " + step.string() +
                    ", which belongs to another user or is writable by others";
            return false;
        }
    }
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = dir.string() + " is not a directory";
        return false;
    }
    // The directory itself must be this user's and writable by no one else. Unlike for the
    // ancestors, the sticky bit does not help here, since others could still add announcement
    // files.
    if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = dir.string() + " belongs to another user or is writable by others";
        return false;
    }
    return true;
}

bool ensureAnnounceDirectory(const fs::path& dir, std::string& error) {
    // Only the parent and the directory itself are created, parent first. A deeper missing folder
    // makes mkdir fail with ENOENT. An existing folder (EEXIST) is kept as it is; its owner and
    // mode are judged by the check afterwards, not changed.
    for (const fs::path& step : {dir.parent_path(), dir}) {
        if (step.empty()) {
            continue;
        }
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + step.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return checkAnnounceDirectory(dir, error);
}

std::optional<std::string> parseAnnouncement(std::string_view content) {
    const std::size_t end = content.find('\n');
    // At least kMaxAnnouncementLine bytes without a newline may be a cut-off line, so it is
    // refused rather than read as a shorter path. Shorter content without a newline is one
    // unterminated line and is accepted.
    if (end == std::string_view::npos && content.size() >= kMaxAnnouncementLine) {
        return std::nullopt;  // no line end within reach: not an announcement
    }
    // min turns npos into the whole content.
    const std::string_view path = content.substr(0, std::min(end, content.size()));
    // A newline at index 1024 or later also makes the path too long. The leading '/' admits only
    // absolute paths.
    if (path.empty() || path.size() >= kMaxAnnouncementLine || path.front() != '/') {
        return std::nullopt;
    }
    for (const char c : path) {
        const auto code = static_cast<unsigned char>(c);
        // Control characters, including a stray carriage return, and DEL make the whole
        // announcement invalid.
        if (code < 0x20 || code == 0x7F) {
            return std::nullopt;
        }
    }
    return std::string(path);
}

bool isAnnouncedSerial(std::string_view name) {
    // At most kMaxAnnouncedSerial bytes and no leading dot. The temporary files written by
    // TesterAnnouncement::create start with '.', so they are never listed as testers.
    if (name.empty() || name.size() > kMaxAnnouncedSerial || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        // Space, control characters, '/' and every byte from 0x7F up are refused, so any non-ASCII
        // name is refused too.
        if (code <= 0x20 || code >= 0x7F || c == '/') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> readAnnouncement(const fs::path& file) {
    // Not followed when it is a link, never a device or a pipe (a read could block or have side
    // effects), and only the user's own.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::string content;
    // Anything but a regular file owned by this user leaves content empty, which parseAnnouncement
    // refuses. A single read of at most kMaxAnnouncementLine bytes is enough, as only the first
    // line counts. A failed read also leaves content empty.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
        content.resize(kMaxAnnouncementLine);
        const ssize_t got = ::read(fd, content.data(), content.size());
        content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    return parseAnnouncement(content);
}

std::vector<TesterPortInfo> listAnnouncedTesters(const fs::path& dir) {
    std::vector<TesterPortInfo> result;
    std::string error;
    // A directory that fails the check yields no testers at all, whatever it holds.
    if (!checkAnnounceDirectory(dir, error)) {
        return result;
    }
    std::error_code ec;
    // The error_code form makes a missing or unreadable directory give an empty list instead of
    // throwing.
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return result;
    }
    for (const fs::directory_entry& entry : it) {
        // The file name is the serial number.
        const std::string serial = entry.path().filename().string();
        if (!isAnnouncedSerial(serial)) {
            continue;
        }
        const auto devicePath = readAnnouncement(entry.path());
        // A tester whose device has gone (its simulator ended without withdrawing) is not there,
        // and a folder is no device.
        if (!devicePath || !isAnnouncedDevice(*devicePath)) {
            continue;
        }
        result.push_back({serial, *devicePath, TesterPortInfo::Source::Announced});
    }
    // Sorted by serial, so the order does not depend on the order of directory entries.
    std::sort(result.begin(), result.end(),
              [](const TesterPortInfo& a, const TesterPortInfo& b) { return a.serial < b.serial; });
    return result;
}

std::vector<TesterPortInfo> listTesterPorts() {
    // Duplicates across the two sources are kept. SystemPortOpener takes the first match, so a
    // bridge wins over an announcement with the same serial.
    std::vector<TesterPortInfo> result = listUsbBridges();
    for (TesterPortInfo& announced : listAnnouncedTesters(announceDirectory())) {
        result.push_back(std::move(announced));
    }
    return result;
}

std::optional<std::string> firstTesterSerial() {
    for (const TesterPortInfo& port : listTesterPorts()) {
        // isTesterSerial drops FT-X bridges whose serial number is not a tester's.
        if (isTesterSerial(port.serial)) {
            return port.serial;
        }
    }
    return std::nullopt;
}

std::unique_ptr<TesterAnnouncement> TesterAnnouncement::create(const fs::path& dir,
                                                               const std::string& serial,
                                                               const std::string& devicePath,
                                                               std::string& error) {
    // A '/' would place the file outside dir, and a leading dot would look like a temporary file
    // that listings skip.
    if (serial.empty() || serial.find('/') != std::string::npos || serial.starts_with('.')) {
        error = "invalid serial number '" + serial + "'";
        return nullptr;
    }
    if (!ensureAnnounceDirectory(dir, error)) {
        return nullptr;
    }
    const fs::path file = dir / serial;
    // The temporary name starts with '.' and carries the process id. Listings skip it, and two
    // processes announcing the same serial at once never write the same temporary file.
    const fs::path temporary = dir / ("." + serial + "." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << devicePath << '\n';
        // flush reports write errors before the stream closes at the end of the block.
        if (!out.flush()) {
            error = "cannot write " + temporary.string();
            return nullptr;
        }
    }
    std::error_code ec;
    // Linking fails when the name is taken, so that two testers never announce one serial
    // number; an announcement whose device has gone is stale and replaced.
    if (::link(temporary.c_str(), file.c_str()) != 0) {
        const int failure = errno;
        // The present announcement is read to tell a live tester from a stale one. A missing
        // device, or a file that cannot be read, counts as stale.
        const auto current = readAnnouncement(file);
        if (failure == EEXIST && current && isAnnouncedDevice(*current)) {
            error = "a tester with serial number " + serial + " is already announced (" + *current +
                    ")";
        } else if (failure == EEXIST) {
            // rename replaces the stale file in one step, so a reader sees either the old content
            // or the new.
            fs::rename(temporary, file, ec);
            if (!ec) {
                return std::unique_ptr<TesterAnnouncement>(
                    new TesterAnnouncement(file, devicePath));
            }
            error = "cannot announce " + file.string() + ": " + ec.message();
        } else {
            error = "cannot announce " + file.string() + ": " + std::strerror(failure);
        }
        // On every failure after the link attempt, the temporary file is removed so it does not
        // pile up in the directory.
        fs::remove(temporary, ec);
        return nullptr;
    }
    // After link both names point to one file; dropping the temporary name leaves only the
    // announcement.
    fs::remove(temporary, ec);
    return std::unique_ptr<TesterAnnouncement>(new TesterAnnouncement(file, devicePath));
}

TesterAnnouncement::~TesterAnnouncement() {
    // Only our own: a later tester may have taken the name over after ours went stale.
    if (readAnnouncement(file_) == devicePath_) {
        std::error_code ec;
        fs::remove(file_, ec);
    }
}

std::unique_ptr<SerialPort> SystemPortOpener::open(const std::string& serialNumber,
                                                   std::string& error) {
    if (serialNumber.empty()) {
        error = "no serial number given";
        return nullptr;
    }
    // The first port with that serial is opened; listTesterPorts puts bridges before announced
    // testers.
    for (const TesterPortInfo& port : listTesterPorts()) {
        if (port.serial == serialNumber) {
            return PosixSerialPort::openTty(port.path, error);
        }
    }
    error = "no tester with serial number " + serialNumber + " is attached";
    return nullptr;
}

// The requested serial number is ignored.
std::unique_ptr<SerialPort> PathPortOpener::open(const std::string&, std::string& error) {
    return PosixSerialPort::openTty(path_, error);
}

}  // namespace wattline::platform

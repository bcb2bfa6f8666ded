// OrvStill, the still-image program OrvSrv starts for a button press: it
// reads the picture the still-image filter of that device holds and saves it
// as a PNG file in the user's pictures folder, then lets the filter take the
// next press.
//
//   OrvStill /StiDevice:<driver key> /StiEvent:<event GUID>
//   OrvStill --register    registers itself for the button of every device
//                           present (where nothing is registered yet)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command_template.h"
#include "device_watch.h"
#include "kernel/descriptors.h"
#include "kernel/devhost.h"
#include "kernel/hostlink.h"
#include "orvsti.h"
#include "picture.h"

namespace {

const char kAppName[] = "OrvStill";
const char kEventGuid[] = "{A5A8C1E5-3B1C-4F4E-9C0A-0E2B1F3C4D5E}";

int Fail(const std::string &text)
{
    std::fprintf(stderr, "OrvStill: %s\n", text.c_str());
    return 1;
}

void Usage(FILE *out)
{
    std::fprintf(out, "usage: OrvStill /StiDevice:<driver key> [/StiEvent:<event GUID>]\n"
                      "       OrvStill --register\n"
                      "Saves the picture the still-image filter of the device with that driver key holds for the\n"
                      "press of its snapshot button, as a PNG file in the user's pictures folder. --register\n"
                      "registers this program for the button of every device present (where nothing is registered\n"
                      "yet).\n");
}

// A command line it cannot follow: why, and the usage (status 2).
int Bad(const std::string &text)
{
    std::fprintf(stderr, "OrvStill: %s\n", text.c_str());
    Usage(stderr);
    return 2;
}

bool SetText(const std::string &path, const char *name, const std::string &value, bool only_when_missing)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool ok = true;
    if (!only_when_missing || RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        ok = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

int Register()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return Fail("cannot tell where this program lies");
    self[n] = '\0';
    if (!SetText(orvsrv::kRegisteredApplicationsKey, kAppName,
                 "\"" + std::string(self) + "\" /StiDevice:%1 /StiEvent:%2", false))
        return Fail("cannot write the registration");
    for (const auto &[path, key] : orvsrv::PresentStillDevices()) {
        SetText(orvsrv::ButtonEventKey(key), "GUID", kEventGuid, true);
        SetText(orvsrv::ButtonEventKey(key), "LaunchApplications", kAppName, true);
        std::printf("registered for the button of %s\n", key.c_str());
    }
    return 0;
}

// Saves under a new name in the folder (never replacing a file): the path.
bool SavePicture(const orvstill::RgbPicture &picture, const QString &folder, std::string *saved, std::string *why)
{
    QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
    if (!QDir().mkpath(folder)) {
        *why = "cannot make " + folder.toStdString();
        return false;
    }
    char stamp[64];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "Snapshot %Y-%m-%d %H-%M-%S", &local);
    const std::string base = folder.toStdString() + "/" + stamp;
    const std::string temp = base + ".png.part";
    if (!image.save(QString::fromStdString(temp), "PNG")) {
        *why = "cannot write " + temp;
        return false;
    }
    for (int i = 1; i < 1000; ++i) {
        const std::string name = base + (i == 1 ? "" : " (" + std::to_string(i) + ")") + ".png";
        if (link(temp.c_str(), name.c_str()) == 0) {
            unlink(temp.c_str());
            *saved = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    *why = "cannot name the picture in " + folder.toStdString();
    unlink(temp.c_str());
    return false;
}

// What the last run saved of a device: a digest of the held picture (its
// format and bytes), in the user's folder ($XDG_CONFIG_HOME/orvane/OrvStill,
// else ~/.config/orvane/OrvStill), one file per device. A run holds the
// device's lock file from its look at the record to its new record, so that
// two runs never save one picture twice.
class SavedRecord {
public:
    explicit SavedRecord(const std::string &driver_key)
    {
        const std::string base = orvwire::config_home();
        if (base.empty()) {
            why_ = "neither XDG_CONFIG_HOME nor HOME names a folder for it";
            return;
        }
        const std::string folder = base + "/orvane/OrvStill";
        if (!orvwire::private_folder(folder, &why_))
            return;
        std::string name = driver_key;
        for (char &c : name)
            if (c == '\\' || c == '/')
                c = '-';
        path_ = folder + "/" + name;
        lock_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
            why_ = "cannot lock " + path_ + ".lock: " + std::strerror(errno);
            path_.clear();
            return;
        }
        FILE *in = std::fopen(path_.c_str(), "re");
        if (in != nullptr) {
            char line[128] = "";
            if (std::fgets(line, sizeof line, in) != nullptr)
                last_ = line;
            std::fclose(in);
            while (!last_.empty() && (last_.back() == '\n' || last_.back() == ' '))
                last_.pop_back();
        }
    }
    ~SavedRecord()
    {
        if (lock_ >= 0)
            close(lock_);
    }
    SavedRecord(const SavedRecord &) = delete;
    SavedRecord &operator=(const SavedRecord &) = delete;

    // The record can be kept; else why not.
    bool usable() const { return !path_.empty(); }
    const std::string &why() const { return why_; }
    // The digest of the picture saved last ("" when none).
    const std::string &last() const { return last_; }
    // Writes the new record whole, then renames it into place.
    bool store(const std::string &digest)
    {
        const std::string temp = path_ + ".new";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const std::string text = digest + "\n";
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (close(fd) != 0 || !written || rename(temp.c_str(), path_.c_str()) != 0) {
            unlink(temp.c_str());
            return false;
        }
        return true;
    }

private:
    std::string path_, why_, last_;
    int lock_ = -1;
};

// The held picture's digest: its format and its bytes.
std::string PictureDigest(const KS_BITMAPINFOHEADER &format, const std::vector<uint8_t> &bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&format), sizeof format));
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    return hash.result().toHex().toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    std::string driver_key;
    bool named = false, register_self = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--register") {
            register_self = true;
        } else if (a.rfind("/StiDevice:", 0) == 0) {
            driver_key = a.substr(11);
            named = true;
            if (driver_key.empty())
                return Bad("/StiDevice: needs a value (the device's driver key)");
        } else if (a.rfind("/StiEvent:", 0) != 0) {
            return Bad("unknown argument " + a);
        }
    }
    if (!named && !register_self)
        return Bad("no device named (/StiDevice:<driver key>)");

    const ULONG mode = DeviceModeFromEnvironment(DEVICE_MODE_HOST);
    if (mode == DEVICE_MODE_UNKNOWN)
        return Fail("ORV_DEVICE_MODE names no device mode (host or in-process)");
    if (mode == DEVICE_MODE_HOST) {
        DEVICE_HOST_OPTIONS options{"OrvStill", TRUE, nullptr};
        if (DeviceHostConnect(&options) != ERROR_SUCCESS) {
            char why[512] = "";
            DeviceHostMessage(why, sizeof why);
            return Fail(std::string("no device host: ") + why);
        }
    }
    if (register_self)
        return Register();
    std::string still;
    for (const auto &[path, key] : orvsrv::PresentStillDevices())
        if (key == driver_key)
            still = path;
    if (still.empty())
        return Fail("no device has the driver key " + driver_key);

    HANDLE file = CreateFileA((still + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail("cannot open the device (error " + std::to_string(GetLastError()) + ")");
    KS_BITMAPINFOHEADER format{};
    DWORD got = 0;
    std::vector<uint8_t> bytes;
    DWORD error = 0;
    if (!DeviceIoControl(file, IOCTL_STILL_GET_FORMAT, nullptr, 0, &format, sizeof format, &got, nullptr)) {
        error = GetLastError();
    } else if (format.biSizeImage != 0 && format.biSizeImage <= 64u * 1024 * 1024) {
        bytes.assign(format.biSizeImage, 0);
        DWORD count = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr))
            error = GetLastError();
        bytes.resize(error == 0 ? count : 0);
    }
    /* No re-arming here: the filter takes the next press once the button has
       been let go, so a held button saves one picture, not one per frame. */
    CloseHandle(file);
    if (error != 0)
        return Fail("cannot read the held picture (error " + std::to_string(error) + ")");
    // The filter takes a press's picture only while a program waits for the
    // button (its events registered, as OrvSrv registers them): pressed with
    // none waiting, it holds nothing.
    if (bytes.empty())
        return Fail("no picture is held: the device keeps a press's picture only while a program waits for its "
                    "button, as OrvSrv does (which starts the registered program for each press)");

    // The filter holds a press's picture until the next press: one saved
    // before is no new snapshot, and saving it again would name it with a
    // time it was not taken at.
    const std::string digest = PictureDigest(format, bytes);
    SavedRecord record(driver_key);
    if (record.usable() && record.last() == digest)
        return Fail("no new snapshot since the last one saved");

    orvstill::RgbPicture picture;
    std::string why, saved;
    if (!orvstill::ToRgb(format, bytes.data(), bytes.size(), &picture, &why))
        return Fail(why);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        return Fail("no pictures folder");
    if (!SavePicture(picture, folder, &saved, &why))
        return Fail(why);
    std::printf("%s\n", saved.c_str());
    if (!record.usable() || !record.store(digest))
        std::fprintf(stderr, "OrvStill: cannot keep the record of the picture saved (%s): a later run may save it again\n",
                     record.usable() ? std::strerror(errno) : record.why().c_str());
    return 0;
}

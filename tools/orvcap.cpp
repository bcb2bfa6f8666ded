// orvcap: captures frames from the capture filter of the first device (the
// simulated device of sim/, plugged in with the settings an installation
// writes and with the still-image filter OrvScan above the capture driver, as
// an installation builds its stack) through the user-mode client of kernel
// streaming, and writes them to a file: a YUV4MPEG2 stream for the YUV
// formats, raw frames for RGB24.
//
//   orvcap --frames N --format I420|YUY2|UYVY|RGB24 --size WxH --output FILE
//          [--device PATH] [--list] [--vbi FILE]
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/registry.h"
#include "kernel/user.h"
#include "ks/client.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"

namespace {

// Also the prefix of each message the program prints, so that its lines can be told apart from
// those of the drivers.
const char *const kProgram = "orvcap";

// What parse fills in and capture reads. With list set, the other fields may still be zero or
// empty, because the checks for required options are skipped. An empty device means the first
// capture filter found; an empty vbi means that no VBI pin is opened.
struct Options {
    unsigned long frames = 0;
    std::string format;
    LONG width = 0;
    LONG height = 0;
    std::string output;
    std::string device;
    bool list = false;
    std::string vbi;
};

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: %s --frames N --format I420|YUY2|UYVY|RGB24 --size WxH --output FILE [--device PATH]\n"
                 "       %s --list\n"
                 "Captures N frames from the capture filter of the first device (the simulated device unless\n"
                 "--device names another capture filter by its interface path) and writes them to FILE: a\n"
                 "YUV4MPEG2 stream for the YUV formats, raw bottom-up BGR frames for RGB24.\n"
                 "--vbi FILE also captures the VBI pin into FILE: its frames one after another, 8-bit samples\n"
                 "(a frame is the format's lines of samples, as the summary says).\n",
                 kProgram, kProgram);
}

// Returns 2 so that parse can hand the result straight on as the exit status. With an empty value
// the quoted part is dropped, so both a missing option and an empty argument print the plain
// message.
int bad(const char *what, const std::string &value = std::string())
{
    if (value.empty())
        std::fprintf(stderr, "%s: %s\n", kProgram, what);
    else
        std::fprintf(stderr, "%s: %s: '%s'\n", kProgram, what, value.c_str());
    usage(stderr);
    return 2;
}

// Takes plain decimal digits from 1 to limit and leaves *value untouched on failure. The digit
// test comes first because strtoul alone would accept a sign, leading blanks or trailing letters:
// "12x" and "-5" stop there, while "0" stops at the range test.
bool parse_count(const std::string &text, unsigned long limit, unsigned long *value)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // left here would make a good number fail.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || v == 0 || v > limit)
        return false;
    *value = v;
    return true;
}

// 0 on success, else the exit status after the message.
int parse(int argc, char **argv, Options *o)
{
    bool have_frames = false, have_size = false;
    // An option given twice keeps its last value: "--output a --output b" writes to b.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            // Negative, so that main can tell a help request, which ends with status 0, from an
            // error.
            return -1;
        }
        if (arg == "--list") {
            o->list = true;
            continue;
        }
        if (arg != "--frames" && arg != "--format" && arg != "--size" && arg != "--output" && arg != "--device" &&
            arg != "--vbi")
            return bad("unknown argument", arg);
        if (i + 1 >= argc)
            return bad("missing value of", arg);
        // The next argument is taken as the value whatever it looks like, so "--output --list"
        // names a file "--list". The bounds check above must stay before this step.
        const std::string value = argv[++i];
        if (arg == "--frames") {
            if (!parse_count(value, 1000000, &o->frames))
                return bad("--frames takes a whole number from 1 to 1000000", value);
            have_frames = true;
        } else if (arg == "--format") {
            if (value != "I420" && value != "YUY2" && value != "UYVY" && value != "RGB24")
                return bad("--format takes I420, YUY2, UYVY or RGB24", value);
            o->format = value;
        } else if (arg == "--size") {
            // For "640x480" x is 3, which gives "640" and "480". "640x480x2" fails because the
            // second part is not all digits. The test for npos must come first, as npos + 1 wraps
            // to 0. The limit of 4096 keeps both casts to LONG in range.
            const size_t x = value.find('x');
            unsigned long w = 0, h = 0;
            if (x == std::string::npos || !parse_count(value.substr(0, x), 4096, &w) ||
                !parse_count(value.substr(x + 1), 4096, &h))
                return bad("--size takes WIDTHxHEIGHT", value);
            o->width = static_cast<LONG>(w);
            o->height = static_cast<LONG>(h);
            have_size = true;
        } else if (arg == "--output") {
            if (value.empty())
                return bad("--output takes a file name");
            o->output = value;
        } else if (arg == "--vbi") {
            if (value.empty())
                return bad("--vbi takes a file name");
            o->vbi = value;
        } else {
            o->device = value;
        }
    }
    // Listing needs no other option, yet a bad argument anywhere on the line has already been
    // refused by the loop.
    if (o->list)
        return 0;
    if (!have_frames)
        return bad("--frames is required");
    if (o->format.empty())
        return bad("--format is required");
    if (!have_size)
        return bad("--size is required");
    if (o->output.empty())
        return bad("--output is required");
    return 0;
}

// ---- the simulated device, as the host brings it up ----

const char *const kDriverKey =
    "System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

// The values an installation writes for the default board: the default
// decoder, no tuner, interlaced output, and the line standard the size asks
// for (625 lines for the PAL heights).
std::string installation(ULONG standard)
{
    struct Value {
        const char *name;
        ULONG value;
    };
    const Value settings[] = {
        {"######", 0x7700}, {"Board Vendor", 1}, {"Board Type", 0}, {"Power Saving", 0}, {"Pin Type", 0},
        {"Video Source", 0}, {"Video Standard", standard}, {"Audio Input Configuration", 1},
        {"Audio Output Configuration", 3}, {"Video Input Configuration", 1}, {"Video Output Configuration", 2},
        {"VBI Output Configuration", 0}, {"Fast Format Enumeration", 0}, {"Optimize Stream Start", 0},
    };
    // The standard goes into both this table and the one above, so that the settings and the
    // decoder's own settings agree.
    const Value decoder[] = {
        {"Flip Horizontal", 0}, {"Flip Vertical", 0}, {"Decoder Type", 5}, {"Audio Type", 0}, {"Tuner Type", 0},
        {"Tuner Auto Scan Enable", 0}, {"Tuner TV Standard", standard}, {"MTS Type", 0},
        {"Auto Standard Detection", 0}, {"Brightness", 128}, {"Contrast", 64}, {"Hue", 180}, {"Saturation", 256},
        {"Sharpness", 3}, {"Gamma", 26}, {"White Balance", 128}, {"Back Light", 128}, {"Color Enable", 0},
        {"AWB", 0},
    };
    // Makes one registry line per value: Brightness 128 becomes "Brightness"=dword:00000080.
    // Quotes, type, digits and newline take 18 characters, so a name of up to 77 fits the buffer;
    // snprintf would cut a longer one, and its newline with it.
    auto lines = [](const Value *values, size_t n) {
        std::string t;
        char line[96];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", values[i].name, static_cast<unsigned>(values[i].value));
            t += line;
        }
        return t;
    };
    // A bracketed key applies to the values after it until the next one, so each table must
    // directly follow its own key.
    return std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kDriverKey + "\\Settings]\n" +
           lines(settings, sizeof settings / sizeof *settings) + "\n[HKEY_LOCAL_MACHINE\\" + kDriverKey +
           "\\Settings\\Current\\Decoder]\n" + lines(decoder, sizeof decoder / sizeof *decoder);
}

// A driver library beside this program (build/<preset>/lib/<file>), else at
// the path it was built to.
std::string driver_image(const char *built, const char *file)
{
    char self[PATH_MAX];
    // readlink does not terminate what it writes, hence the one byte held back and the terminator
    // set below. If it fails, the built path is used.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        // A program at /b/bin/orvcap looks for /b/bin/../lib/ and the file name. Only readability
        // is tested here; an image that is found but does not load is not tried again at the built
        // path.
        const std::string beside = dir + "/../lib/" + file;
        if (access(beside.c_str(), R_OK) == 0)
            return beside;
    }
    return built;
}

// Why a driver image did not load, for the user.
std::string load_failure(const std::string &image, NTSTATUS s)
{
    char status[16];
    std::snprintf(status, sizeof status, "0x%08x", static_cast<unsigned>(s));
    return image + " (status " + status + "; ORV_DBGPRINT=1 shows the loader's message)";
}

// Brings up the settings, the simulated hardware, the drivers and the device stack, and takes them
// down again. A null pointer marks a step that was not reached, so plug may return at any failure
// and leave the cleanup to the destructor.
class SimulatedDevice {
public:
    ~SimulatedDevice()
    {
        // The device goes before the drivers, whose code its stack still uses. The simulated
        // hardware goes last, since members are destroyed after this body has run.
        if (pdo_ != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(pdo_);
        }
        if (driver_ != nullptr)
            IoHostUnloadDriver(driver_);
        if (still_ != nullptr)
            IoHostUnloadDriver(still_);
    }

    // The order matters: the settings must be in the registry before the drivers load and the
    // device starts, and the drivers must be loaded before the stack is built from them. Each
    // failure prints its own message and returns false.
    bool plug(ULONG standard)
    {
        const std::string text = installation(standard);
        ULONG line = 0;
        if (!NT_SUCCESS(CmLoadRegistryText(text.data(), text.size(), &line))) {
            std::fprintf(stderr, "%s: the settings do not load (line %lu)\n", kProgram, static_cast<unsigned long>(line));
            return false;
        }
        dev_ = std::make_unique<sim::UsbDevice>(sim::Speed::High);
        chip_ = std::make_shared<sim::Ti5150>();
        chip_->follow(sim::follow_cameras(dev_->scenes()));
        dev_->bridge().attach(chip_);
        // Keeps the line count of the pictures in step with the standard in the settings: 2 gives
        // 625 lines, any other value 525.
        dev_->scenes().set_all_lines(standard == 2 ? 625 : 525);
        const std::string image = driver_image(ORVMINI_LIBRARY, "libOrvMini.so");
        NTSTATUS s = IoHostLoadDriverImage("OrvMini", image.c_str(), &driver_);
        if (!NT_SUCCESS(s)) {
            std::fprintf(stderr, "%s: cannot load the capture driver: %s\n", kProgram, load_failure(image, s).c_str());
            // Keeps the destructor from unloading an image that never loaded.
            driver_ = nullptr;
            return false;
        }
        load_still_filter();
        // From here s carries the first failure: each later step runs only while it is a success,
        // and one message below serves them all.
        s = dev_->plug_in("USB\\VID_F0A5&PID_7700\\1", &pdo_);
        // the capture driver, with the still-image filter above it when loaded
        PDRIVER_OBJECT stack[2] = {driver_, still_};
        // The count hides the second entry when the filter is absent, so the null pointer in the
        // array is never part of the stack handed over.
        if (NT_SUCCESS(s))
            s = IoHostAddDevice(pdo_, stack, still_ != nullptr ? 2 : 1);
        if (NT_SUCCESS(s))
            s = IoHostStartDevice(pdo_);
        if (!NT_SUCCESS(s)) {
            std::fprintf(stderr, "%s: the simulated device does not start (status 0x%08x)\n", kProgram,
                         static_cast<unsigned>(s));
            return false;
        }
        return true;
    }

private:
    // The still-image filter OrvScan, the upper filter an installation puts
    // on every capture device's stack. Capture works without it: a filter
    // that does not load is reported and left out.
    void load_still_filter()
    {
        const std::string image = driver_image(ORVSCAN_LIBRARY, "libOrvScan.so");
        const NTSTATUS s = IoHostLoadDriverImage("OrvScan", image.c_str(), &still_);
        if (!NT_SUCCESS(s)) {
            std::fprintf(stderr, "%s: warning: capturing without the still-image filter: %s\n", kProgram,
                         load_failure(image, s).c_str());
            // A null here makes plug build a stack of one driver and makes the destructor skip the
            // unload.
            still_ = nullptr;
        }
    }

    std::unique_ptr<sim::UsbDevice> dev_;
    // Shared because the device's bridge is handed the same chip in plug.
    std::shared_ptr<sim::Ti5150> chip_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDRIVER_OBJECT still_ = nullptr;  // OrvScan; NULL when it did not load
    PDEVICE_OBJECT pdo_ = nullptr;
};

// ---- formats and the file ----

struct Wanted {
    // Points at a constant of the streaming headers; nothing here owns or frees it.
    const GUID *subtype;
    // 0 stands for RGB24, and Writer takes it as the sign to write no stream header.
    ULONG fourcc;
};

// parse lets only four names through, so what is left at the end is RGB24.
Wanted wanted_of(const std::string &format)
{
    if (format == "I420")
        return {&MEDIASUBTYPE_I420, KS_FOURCC_I420};
    if (format == "YUY2")
        return {&MEDIASUBTYPE_YUY2, KS_FOURCC_YUY2};
    if (format == "UYVY")
        return {&MEDIASUBTYPE_UYVY, KS_FOURCC_UYVY};
    return {&MEDIASUBTYPE_RGB24, 0};
}

// Names a range for the list of what the pin offers. The compression code is tried first, then the
// bit count; what matches neither is called RGB32.
std::string name_of(const KS_DATARANGE_VIDEO &r)
{
    const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
    const char *f = b.biCompression == KS_FOURCC_I420   ? "I420"
                    : b.biCompression == KS_FOURCC_YUY2 ? "YUY2"
                    : b.biCompression == KS_FOURCC_UYVY ? "UYVY"
                    : b.biBitCount == 24                ? "RGB24"
                                                        : "RGB32";
    return std::string(f) + " " + std::to_string(b.biWidth) + "x" + std::to_string(b.biHeight);
}

// The capture pin: the stream named PINNAME_VIDEO_CAPTURE.
bool find_capture_pin(const ks::Filter &filter, ULONG *pin, ks::PinInfo *info)
{
    ULONG count = 0;
    if (filter.pin_count(&count) != ERROR_SUCCESS)
        return false;
    for (ULONG i = 0; i < count; ++i) {
        // has_category is tested before the category is read. *info is overwritten for each pin
        // looked at, so it describes the capture pin only when the result is true.
        if (filter.pin_info(i, info) == ERROR_SUCCESS && info->has_category &&
            IsEqualGUID(&info->category, &PINNAME_VIDEO_CAPTURE)) {
            *pin = i;
            return true;
        }
    }
    return false;
}

// Writes frames: a YUV4MPEG2 stream (planar 4:2:0 for I420, planar 4:2:2 for
// the packed formats), or the frames as delivered for RGB24.
class Writer {
public:
    // Writes the stream header at once, so one Writer must serve the file from its start. The file
    // stays the caller's to close. For I420 at 720x480 with 525 lines the header reads "YUV4MPEG2
    // W720 H480 F30000:1001 Ip A1:1 C420jpeg".
    Writer(FILE *file, ULONG fourcc, LONG w, LONG h, bool lines525) : file_(file), fourcc_(fourcc), w_(w), h_(h)
    {
        if (fourcc_ == 0)
            return;
        std::fprintf(file_, "YUV4MPEG2 W%ld H%ld F%s Ip A1:1 %s\n", static_cast<long>(w), static_cast<long>(h),
                     lines525 ? "30000:1001" : "25:1", fourcc == KS_FOURCC_I420 ? "C420jpeg" : "C422");
        // Room for a 4:2:2 picture: at 720x480 there are 345600 bytes of Y and 172800 each of U
        // and V, 691200 in all. The cast comes first so that the product is computed as size_t.
        planes_.resize(static_cast<size_t>(w) * h * 2);
    }

    bool write(const UCHAR *data, ULONG bytes)
    {
        // I420 already arrives as planes, so it needs just the FRAME line before it. RGB24 goes
        // out bare, as the false condition suppresses that line.
        if (fourcc_ == 0 || fourcc_ == KS_FOURCC_I420)
            return put("FRAME\n", fourcc_ != 0) && put(data, bytes);
        // packed 4:2:2 into Y, U and V planes
        const size_t pixels = static_cast<size_t>(w_) * h_;
        UCHAR *y = planes_.data(), *u = y + pixels, *v = u + pixels / 2;
        const bool yuy2 = fourcc_ == KS_FOURCC_YUY2;
        // Each step turns four bytes into two pixels: k = 2 reads bytes 4 to 7 and fills y[2],
        // y[3], u[1] and v[1]. The second condition keeps the reads inside a short buffer; capture
        // passes whole frames only.
        for (size_t k = 0; k + 1 < pixels && 2 * k + 3 < bytes; k += 2) {
            const UCHAR *m = data + 2 * k;
            // YUY2 stores Y0 U Y1 V and UYVY stores U Y0 V Y1, which is why each index below comes
            // in two versions.
            y[k] = m[yuy2 ? 0 : 1];
            y[k + 1] = m[yuy2 ? 2 : 3];
            u[k / 2] = m[yuy2 ? 1 : 0];
            v[k / 2] = m[yuy2 ? 3 : 2];
        }
        return put("FRAME\n", true) && put(planes_.data(), planes_.size());
    }

private:
    // A line that is not wanted counts as written, so that write can chain its calls with &&.
    bool put(const char *text, bool on) { return !on || std::fputs(text, file_) >= 0; }
    bool put(const UCHAR *data, size_t bytes) { return std::fwrite(data, 1, bytes, file_) == bytes; }

    FILE *file_;
    ULONG fourcc_;
    LONG w_, h_;
    std::vector<UCHAR> planes_;
};

// Captures the VBI pin beside the video: its frames written one after
// another as they come (8-bit samples, the format's lines of samples each).
class VbiRecorder {
public:
    ~VbiRecorder()
    {
        // The pin is closed here by hand because frames_ is declared after pin_ and is destroyed
        // before it, while the pin may still hold pointers to those frames.
        pin_.close_pin();
        if (file_ != nullptr)
            std::fclose(file_);
    }

    // Opens the filter's VBI pin with the range of the standard's lines and runs it.
    bool start(const ks::Filter &filter, bool lines625, const std::string &path)
    {
        ULONG count = 0, pin = 0;
        ks::PinInfo info;
        bool found = false;
        if (filter.pin_count(&count) == ERROR_SUCCESS) {
            for (ULONG i = 0; i < count && !found; ++i) {
                // The loop ends as soon as found is set, so pin keeps the number of the match.
                found = filter.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
                        IsEqualGUID(&info.category, &PINNAME_VIDEO_VBI);
                pin = i;
            }
        }
        const ULONG group = lines625 ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_NTSC_M;
        // Tries the ranges of the wanted line count in order until the pin opens with one. If no
        // VBI pin was found, the loop does not run and the message below is printed.
        for (size_t r = 0; found && r < info.ranges.size() && !pin_.is_open(); ++r) {
            KS_DATARANGE_VIDEO_VBI range{};
            // A range shorter than the structure leaves zeros behind; if its standard bits are
            // among them, the test below passes it over.
            std::memcpy(&range, info.ranges[r].data(), std::min(sizeof range, info.ranges[r].size()));
            if (!(range.VBIInfoHeader.VideoStandard & group))
                continue;
            KS_DATAFORMAT_VBIINFOHEADER f{};
            f.DataFormat = range.DataRange;
            // The fields copied from the range carry the range's size, so the size of the format
            // itself has to be set over it.
            f.DataFormat.FormatSize = sizeof f;
            f.VBIInfoHeader = range.VBIInfoHeader;
            const auto *bytes = reinterpret_cast<const UCHAR *>(&f);
            if (pin_.open(filter, pin, std::vector<UCHAR>(bytes, bytes + sizeof f)) == ERROR_SUCCESS)
                header_ = f.VBIInfoHeader;
        }
        if (!pin_.is_open()) {
            std::fprintf(stderr, "%s: the device's VBI pin takes no %s-line VBI format beside this capture format\n",
                         kProgram, lines625 ? "625" : "525");
            return false;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, path.c_str(), std::strerror(errno));
            return false;
        }
        path_ = path;
        // submit is given pointers into this vector, so it must not be resized while the pin is
        // open.
        frames_.assign(8, ks::Frame(header_.BufferSize));
        if (pin_.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS || pin_.set_state(KSSTATE_RUN) != ERROR_SUCCESS) {
            std::fprintf(stderr, "%s: the VBI pin does not run\n", kProgram);
            return false;
        }
        for (ks::Frame &f : frames_)
            if (pin_.submit(&f) != ERROR_SUCCESS)
                return false;
        return true;
    }

    // Writes the frames that came (waiting up to `milliseconds` for the first).
    bool drain(DWORD milliseconds = 0)
    {
        // Without a started recording file_ is null and the call does nothing, so capture can call
        // it after each video frame. A wait that brings no frame ends the loop and still counts as
        // success.
        for (ks::Frame *f = nullptr; file_ != nullptr && pin_.wait(&f, milliseconds) == ERROR_SUCCESS;) {
            // Failed or partial frames are left out of the file, which keeps it a plain row of
            // BufferSize blocks; their buffers are queued again all the same.
            if (f->error == ERROR_SUCCESS && f->data_used == header_.BufferSize) {
                if (std::fwrite(f->data.data(), 1, f->data_used, file_) != f->data_used) {
                    std::fprintf(stderr, "\n%s: cannot write %s: %s\n", kProgram, path_.c_str(), std::strerror(errno));
                    return false;
                }
                ++written_;
            }
            if (pin_.submit(f) != ERROR_SUCCESS)
                return false;
            // Only the first wait may block; after it, the loop takes just what is ready.
            milliseconds = 0;
        }
        return true;
    }

    // Takes what is still coming, stops the pin and closes the file.
    bool finish()
    {
        // No recording was opened, or it is already finished: nothing to report.
        if (file_ == nullptr)
            return true;
        bool ok = drain(100);
        pin_.close_pin();
        // fclose stands first so that the file is closed even when drain failed.
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        if (ok)
            std::printf("%s: wrote %lu VBI frames of %lu lines of %lu samples to %s\n", kProgram, written_,
                        static_cast<unsigned long>(header_.EndLine - header_.StartLine + 1),
                        static_cast<unsigned long>(header_.SamplesPerLine), path_.c_str());
        return ok;
    }

private:
    ks::Pin pin_;
    KS_VBIINFOHEADER header_{};
    std::vector<ks::Frame> frames_;
    FILE *file_ = nullptr;
    std::string path_;
    unsigned long written_ = 0;
};

// Runs the whole capture and returns the exit status, 0 or 1. Up to the opening of the output file
// a failure returns directly; after that it only sets status, so that the pins and files are
// closed on one common path.
int capture(const Options &o)
{
    // The size alone picks the standard: 576, 288 and 144 lines mean 625-line video; any other
    // height, such as 480, or 0 with --list, means 525.
    const bool pal = o.height == 576 || o.height == 288 || o.height == 144;
    // Declared first so that it is destroyed last, after the filter and the pins opened on it.
    SimulatedDevice device;
    if (!device.plug(pal ? 2 : 1))
        return 1;
    const std::vector<std::string> filters = ks::find_filters(KSCATEGORY_CAPTURE);
    if (o.list) {
        for (const std::string &p : filters)
            std::printf("%s\n", p.c_str());
        return 0;
    }
    std::string path;
    // Without --device the condition holds only while path is empty, which picks the first filter.
    // A given path is compared without regard to case.
    for (const std::string &p : filters)
        if (o.device.empty() ? path.empty() : strcasecmp(p.c_str(), o.device.c_str()) == 0)
            path = p;
    if (path.empty()) {
        std::fprintf(stderr, "%s: no capture device%s%s\n", kProgram, o.device.empty() ? "" : " ", o.device.c_str());
        return 1;
    }
    ks::Filter filter;
    if (filter.open(path) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: cannot open %s\n", kProgram, path.c_str());
        return 1;
    }
    ULONG pin = 0;
    ks::PinInfo info;
    if (!find_capture_pin(filter, &pin, &info)) {
        std::fprintf(stderr, "%s: %s has no capture pin\n", kProgram, path.c_str());
        return 1;
    }
    // The offered range of the format and size, and the format the driver
    // proposes for it.
    const Wanted want = wanted_of(o.format);
    std::vector<UCHAR> format;
    if (filter.video_format(pin, info.ranges, *want.subtype, o.width, o.height, &format) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: the capture pin offers no %s %ldx%ld; it offers:", kProgram, o.format.c_str(),
                     static_cast<long>(o.width), static_cast<long>(o.height));
        for (const auto &range : info.ranges)
            if (range.size() >= sizeof(KS_DATARANGE_VIDEO))
                std::fprintf(stderr, " %s", name_of(*reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data())).c_str());
        std::fprintf(stderr, "\n");
        return 1;
    }
    // The byte size of a whole frame as the driver states it; it sizes the buffers and decides
    // below whether a frame is complete.
    const ULONG image = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data())->VideoInfoHeader.bmiHeader.biSizeImage;

    // Opened only after the format is agreed, because "wb" empties an existing file and a refused
    // size should not cost the user that file.
    FILE *file = std::fopen(o.output.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, o.output.c_str(), std::strerror(errno));
        return 1;
    }
    Writer writer(file, want.fourcc, o.width, o.height, !pal);
    ks::Pin stream;
    int status = 0;
    if (stream.open(filter, pin, format) != ERROR_SUCCESS || stream.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS ||
        stream.set_state(KSSTATE_RUN) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: the capture pin does not run with %s %ldx%ld\n", kProgram, o.format.c_str(),
                     static_cast<long>(o.width), static_cast<long>(o.height));
        status = 1;
    }
    VbiRecorder vbi;
    if (status == 0 && !o.vbi.empty() && !vbi.start(filter, pal, o.vbi))
        status = 1;
    // Queued by pointer, so the vector must keep its size. It is destroyed before stream, which is
    // why stream is closed by hand before the function returns.
    std::vector<ks::Frame> frames(4, ks::Frame(image));
    unsigned long written = 0;
    for (ks::Frame &f : frames)
        if (status == 0 && stream.submit(&f) != ERROR_SUCCESS)
            status = 1;
    while (status == 0 && written < o.frames) {
        ks::Frame *done = nullptr;
        if (stream.wait(&done, 5000) != ERROR_SUCCESS || done->error != ERROR_SUCCESS) {
            std::fprintf(stderr, "\n%s: no frame came from the device\n", kProgram);
            status = 1;
            break;
        }
        // An incomplete frame is neither written nor counted but queued again, so N counts whole
        // frames.
        if (done->data_used == image) {
            if (!writer.write(done->data.data(), done->data_used)) {
                std::fprintf(stderr, "\n%s: cannot write %s: %s\n", kProgram, o.output.c_str(), std::strerror(errno));
                status = 1;
                break;
            }
            ++written;
            std::fprintf(stderr, "\r%s: frame %lu/%lu", kProgram, written, o.frames);
        }
        // Once the last frame is written its buffer is not queued again.
        if (written < o.frames && stream.submit(done) != ERROR_SUCCESS)
            status = 1;
        if (status == 0 && !vbi.drain())
            status = 1;
    }
    stream.close_pin();
    filter.close();
    // Buffered data may reach the disk only here, so a full disk can show up first at the close.
    // The status test avoids a second message after an earlier failure.
    if (std::fclose(file) != 0 && status == 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, o.output.c_str(), std::strerror(errno));
        status = 1;
    }
    if (status == 0)
        std::printf("\n%s: wrote %lu frames of %s %ldx%ld to %s\n", kProgram, written, o.format.c_str(),
                    static_cast<long>(o.width), static_cast<long>(o.height), o.output.c_str());
    if (!vbi.finish())
        status = 1;
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    const int parsed = parse(argc, argv, &o);
    // Negative means help was shown, which is a success for the caller of the program.
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    return capture(o);
}

/*
 * Turns the command line into an Options, with one table of rows driving both the parsing and the
 * usage text. parse finds each argument's row, fetches a value when the row names one, and hands
 * it to the row's take function, which stores it or refuses it; the refusal is worded from the
 * phrase that function leaves in `must`. Checks that need several options together run after the
 * last argument, so the order of options does not matter to them. The table of standards serves
 * --standard as well as the lookups by bit that the capture makes.
 */
#include "options.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvcap {

const char *const kProgram = "orvcap";

namespace {

// Options::standard and standard_of hand out pointers into this table, which lives as long as the
// program. The line count of a row decides the default height and the frame rate the capture
// reports.
const Standard kStandards[] = {
    {KS_AnalogVideo_NTSC_M, "NTSC_M", 525},     {KS_AnalogVideo_NTSC_M_J, "NTSC_M_J", 525},
    {KS_AnalogVideo_NTSC_433, "NTSC_433", 525}, {KS_AnalogVideo_PAL_B, "PAL_B", 625},
    {KS_AnalogVideo_PAL_D, "PAL_D", 625},       {KS_AnalogVideo_PAL_G, "PAL_G", 625},
    {KS_AnalogVideo_PAL_H, "PAL_H", 625},       {KS_AnalogVideo_PAL_I, "PAL_I", 625},
    {KS_AnalogVideo_PAL_M, "PAL_M", 525},       {KS_AnalogVideo_PAL_N, "PAL_N", 625},
    {KS_AnalogVideo_PAL_60, "PAL_60", 525},     {KS_AnalogVideo_SECAM_B, "SECAM_B", 625},
    {KS_AnalogVideo_SECAM_D, "SECAM_D", 625},   {KS_AnalogVideo_SECAM_G, "SECAM_G", 625},
    {KS_AnalogVideo_SECAM_H, "SECAM_H", 625},   {KS_AnalogVideo_SECAM_K, "SECAM_K", 625},
    {KS_AnalogVideo_SECAM_K1, "SECAM_K1", 625}, {KS_AnalogVideo_SECAM_L, "SECAM_L", 625},
    {KS_AnalogVideo_SECAM_L1, "SECAM_L1", 625}, {KS_AnalogVideo_PAL_N_COMBO, "PAL_N_COMBO", 625},
};

// A whole number from low to high.
bool number(const std::string &text, unsigned long low, unsigned long high, unsigned long *value)
{
    // Nine digits at most keep the value below 1000000000, so strtoul cannot overflow even a
    // 32-bit long; leading zeros count towards the nine. Checking for digits first refuses signs
    // and spaces, which strtoul would accept: "-1" would wrap to a huge number. The cast matters
    // because isdigit is undefined for a negative char.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    // `*value` is written only on success, so a refused number leaves the caller's default in
    // place.
    if (v < low || v > high)
        return false;
    *value = v;
    return true;
}

// ---- the option table: each row takes its value into the options, or
// says what a value must be ----

using Take = bool (*)(Options *, const std::string &value, std::string *must);

bool take_frames(Options *o, const std::string &value, std::string *must)
{
    *must = "a whole number from 1 to 1000000";
    return number(value, 1, 1000000, &o->frames);
}

bool take_format(Options *o, const std::string &value, std::string *must)
{
    *must = "I420, YUY2, UYVY or RGB24";
    // The spelling stored is the one in this list, not the user's: "rgb24" becomes "RGB24", which
    // output_name compares with regard to case.
    for (const char *f : {"I420", "YUY2", "UYVY", "RGB24"}) {
        if (strcasecmp(value.c_str(), f) == 0) {
            o->format = f;
            return true;
        }
    }
    return false;
}

bool take_size(Options *o, const std::string &value, std::string *must)
{
    *must = "WIDTHxHEIGHT, each from 1 to 4096";
    // "720x480" splits at index 3 into "720" and "480". Only the first x splits, so "720x480x2"
    // leaves "480x2", which number refuses, as it does the empty width of "x480".
    const size_t x = value.find_first_of("xX");
    unsigned long w = 0, h = 0;
    if (x == std::string::npos || !number(value.substr(0, x), 1, 4096, &w) || !number(value.substr(x + 1), 1, 4096, &h))
        return false;
    o->width = static_cast<LONG>(w);
    o->height = static_cast<LONG>(h);
    // Keeps the default height that follows from the standard or the cameras from replacing the
    // user's.
    o->size_given = true;
    return true;
}

bool take_output(Options *o, const std::string &value, std::string *must)
{
    *must = "a file name, or - for standard output";
    o->output = value;
    // An empty name is refused because output_name reads an empty `output` as "not given".
    return !value.empty();
}

bool take_device(Options *o, const std::string &value, std::string *must)
{
    *must = "a capture device's path as --list prints it";
    o->device = value;
    return !value.empty();
}

bool take_vbi(Options *o, const std::string &value, std::string *must)
{
    *must = "a file name";
    o->vbi = value;
    return !value.empty() && value != "-";
}

bool take_input(Options *o, const std::string &value, std::string *must)
{
    *must = "an input number as --list prints it";
    unsigned long n = 0;
    if (!number(value, 0, 63, &n))
        return false;
    // Kept signed: a negative input means that none was chosen, and 0 is a valid one.
    o->input = static_cast<long>(n);
    return true;
}

bool take_standard(Options *o, const std::string &value, std::string *must)
{
    *must = "one of " + standard_names(~ULONG{0}, ", ");
    for (const Standard &s : kStandards) {
        if (strcasecmp(value.c_str(), s.name) == 0) {
            o->standard = &s;
            return true;
        }
    }
    return false;
}

bool take_list(Options *o, const std::string &, std::string *)
{
    o->list = true;
    return true;
}

bool take_host(Options *o, const std::string &, std::string *)
{
    o->host = true;
    return true;
}

bool take_help(Options *o, const std::string &, std::string *)
{
    o->help = true;
    return true;
}

// A new option needs a take function and a row in kRows; parse and usage pick it up from there.
// For a switch, parse leaves the next argument alone and passes an empty value.
struct Row {
    const char *name;
    const char *value;  // what the value is called in the usage; nullptr: a switch
    const char *help;
    Take take;
};

// The rows print in this order. A help text that goes on to another line indents it by 21 spaces,
// the width usage gives the left column: 2 + 18 + 1.
const Row kRows[] = {
    {"--frames", "N", "frames to capture (50)", take_frames},
    {"--format", "FORMAT", "I420, YUY2, UYVY or RGB24, in any case (YUY2)", take_format},
    {"--size", "WxH", "frame size, one the device offers; by default 720x576 from 625-line\n"
                      "                     cameras, 720x480 from 525-line ones",
     take_size},
    {"--output", "FILE", "where to write: a file (capture.y4m, capture.rgb for RGB24), - for standard output",
     take_output},
    {"--input", "N", "the device input to capture from (--list names them)", take_input},
    {"--standard", "NAME", "the video standard, e.g. PAL_B or NTSC_M (--list names them); by default\n"
                           "                     the device's when it has the camera's line count, else the\n"
                           "                     camera's: PAL_B for 625 lines, NTSC_M for 525",
     take_standard},
    {"--vbi", "FILE", "also capture the VBI pin into FILE: its frames one after another, 8-bit\n"
                      "                     samples, the format's lines of samples each",
     take_vbi},
    {"--device", "PATH", "the capture device, by its path (the first one)", take_device},
    {"--list", nullptr, "print the capture devices with their inputs and standards", take_list},
    {"--host", nullptr, "reach the devices through the device host (started when none runs), which\n"
                        "                     shares them with other programs (also ORV_DEVICE_MODE=host)",
     take_host},
    {"--help", nullptr, "print this help (also -h)", take_help},
};

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: %s [options]\n"
                 "Captures frames from a capture device (the simulated device) and writes them to a file: a\n"
                 "YUV4MPEG2 stream for the YUV formats, raw bottom-up BGR frames for RGB24.\n"
                 "Ctrl-C ends the capture early and keeps the frames captured so far.\n\n",
                 kProgram);
    for (const Row &r : kRows) {
        const std::string left = std::string(r.name) + (r.value != nullptr ? std::string(" ") + r.value : "");
        std::fprintf(out, "  %-18s %s\n", left.c_str(), r.help);
    }
}

Parsed bad(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    usage(stderr);
    return Parsed::Bad;
}

// What a name writes, as far as telling whether two names write one file
// goes: an existing file by its device and inode (whatever links or paths
// lead to it), a new one by its folder's and its own name; "-" is standard
// output. False when the name says nothing yet (its folder is not there).
struct Written {
    // With `name` empty these two identify the file itself, otherwise the folder that will hold
    // it.
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // a new file's own name
    bool character_device = false;
};

bool written_by(const std::string &name, Written *w)
{
    struct stat st {};
    // fstat follows a redirection, so `--vbi a --output - > a` is seen as one file.
    if (name == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(name.c_str(), &st) == 0) {
        *w = Written{st.st_dev, st.st_ino, "", S_ISCHR(st.st_mode)};
        return true;
    }
    if (name == "-" || errno != ENOENT)
        return false;
    const size_t slash = name.rfind('/');
    // "a" gives ".", "/a" gives "/" and "out/a" gives "out". Thus "a" and "./a" compare equal
    // before either exists.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0)
        return false;
    *w = Written{st.st_dev, st.st_ino, name.substr(slash == std::string::npos ? 0 : slash + 1), false};
    return true;
}

// Whether the two names write one file that would keep only one of them
// (a character device, as /dev/null, takes both).
bool one_file(const std::string &a, const std::string &b)
{
    Written x, y;
    // A name that written_by cannot place counts as no clash. One look at x's character_device is
    // enough, since by then both names lead to the same file.
    return written_by(a, &x) && written_by(b, &y) && x.device == y.device && x.inode == y.inode &&
           x.name == y.name && !x.character_device;
}

}  // namespace

// Matches exactly one standard's bit: 0 or several bits together give nullptr, which callers must
// handle.
const Standard *standard_of(ULONG bit)
{
    for (const Standard &s : kStandards)
        if (s.bit == bit)
            return &s;
    return nullptr;
}

std::string standard_names(ULONG bits, const char *separator)
{
    // Bits that no row has are passed over, and the separator goes only between names, so no match
    // gives an empty string.
    std::string names;
    for (const Standard &s : kStandards) {
        if (bits & s.bit)
            names += (names.empty() ? "" : separator) + std::string(s.name);
    }
    return names;
}

std::string Options::output_name() const
{
    // Worked out at each call from the format as it stands, so the name is final only once parse
    // has read all arguments.
    if (!output.empty())
        return output;
    return format == "RGB24" ? "capture.rgb" : "capture.y4m";
}

const Standard &Options::initial_standard() const
{
    if (standard != nullptr)
        return *standard;
    // Both bits are in kStandards, so the pointer is never null here.
    return *standard_of(ks::is_625_line_size(height) ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_NTSC_M);
}

Parsed parse(int argc, char **argv, Options *o)
{
    // An option given twice keeps its last value. Name and value are separate arguments, so
    // "--frames=5" is unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = std::string(argv[i]) == "-h" ? "--help" : argv[i];
        const Row *row = nullptr;
        for (const Row &r : kRows)
            if (arg == r.name)
                row = &r;
        if (row == nullptr)
            return bad("unknown argument '" + arg + "'");
        std::string value, must;
        if (row->value != nullptr) {
            if (i + 1 >= argc)
                return bad(arg + " needs a value (" + row->value + ")");
            // The next argument is taken whatever it looks like: "--output --list" names a file
            // "--list".
            value = argv[++i];
        }
        if (!row->take(o, value, &must))
            return bad(arg + " takes " + must + ", not '" + value + "'");
        // Help ends the parsing at once: later arguments are not read, but an error before it has
        // already been reported.
        if (o->help) {
            usage(stdout);
            return Parsed::Help;
        }
    }
    // (a 525-line standard named gives the program's own device 525-line
    // cameras, whose video fills 480 rows)
    if (!o->size_given && o->standard != nullptr && o->standard->lines == 525)
        o->height = 480;
    // (the VBI file replaces the video's at its end, or the two streams
    // interleave)
    if (!o->list && !o->vbi.empty() && one_file(o->vbi, o->output_name()))
        return bad("--vbi " + o->vbi + " and --output " + o->output_name() +
                   (o->output_name() == "-" ? " (standard output)" : "") +
                   " are one file, which would keep only one of them; give each its own file");
    return Parsed::Run;
}

}  // namespace orvcap

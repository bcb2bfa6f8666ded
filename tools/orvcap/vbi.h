// The VBI pin captured beside the video (--vbi FILE): its frames written one
// after another as they come, 8-bit samples, the format's lines of samples
// each. The file is replaced only when the capture ends well, as the video's.
// A VBI file that cannot be written (a full disk) stops the VBI capture alone,
// with a message at once: the file is left as it was, the video goes on.
#pragma once

#include <string>
#include <vector>

#include "ks/client.h"
#include "output.h"

namespace orvcap {

class VbiRecorder {
public:
    VbiRecorder() = default;
    VbiRecorder(const VbiRecorder &) = delete;
    VbiRecorder &operator=(const VbiRecorder &) = delete;
    ~VbiRecorder() { pin_.close_pin(); }

    // Opens the filter's VBI pin with a range of the standard's lines and
    // runs it; the capture pin must be open. False after a message.
    bool start(const ks::Filter &filter, unsigned lines, const std::string &path);
    bool started() const { return pin_.is_open(); }
    // Writes the frames that came, waiting up to `milliseconds` for the
    // first. False after a message when the file cannot be written: the VBI
    // capture has stopped then, its file left as it was.
    bool drain(DWORD milliseconds = 0);
    // Takes what is still coming, stops the pin and puts the file in place.
    // False after a message when that fails or the VBI capture stopped.
    bool finish();

private:
    // Says why the VBI capture stops, stops the pin and leaves the file as
    // it was.
    void give_up(const std::string &why);

    ks::Pin pin_;
    KS_VBIINFOHEADER header_{};
    std::vector<ks::Frame> frames_;
    Output out_;
    unsigned long written_ = 0;
    bool failed_ = false;
};

}  // namespace orvcap

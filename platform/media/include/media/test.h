// Test hooks of the media layer: the class table, the system device
// enumerator's categories, and the in-process host of the capture devices.
// Programs never call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/dshow.h"

// ---- the class table ----

// Leaves one of the layer's own classes out of the class table (FALSE) or
// puts it back (TRUE); CoCreateInstance then gives REGDB_E_CLASSNOTREG.
void CoTestSetClassRegistered(REFCLSID clsid, BOOL registered);
// Every creation of the class fails with `hr` (S_OK: creations work again).
void CoTestFailCreateInstance(REFCLSID clsid, HRESULT hr);
// Every class of the layer registered again, no failures, registrations made
// with CoRegisterClassObject dropped.
void CoTestResetClasses();

// ---- the system device enumerator ----

// One entry of a category a test sets.
struct MediaTestMoniker {
    const char *friendly_name;  // NULL: the property bag has no FriendlyName
    const char *clsid;          // NULL: no CLSID value; else the text it holds (need not parse)
    const char *element;        // the element factory BindToObject makes; NULL: binding fails
};
// The category holds these entries instead of what the system has (count 0:
// an empty category). The entries' texts are copied.
void MediaTestSetCategory(REFCLSID category, const MediaTestMoniker *entries, size_t count);
// The steps of the enumerator a test can make fail.
typedef enum _MEDIA_TEST_STEP {
    MediaTestCreateClassEnumerator,  // ICreateDevEnum::CreateClassEnumerator
    MediaTestNext,                   // IEnumMoniker::Next
    MediaTestBindToStorage,          // IMoniker::BindToStorage
    MediaTestBindToObject,           // IMoniker::BindToObject
} MEDIA_TEST_STEP;
// The step fails with `hr` for the category: the n-th call from now (1 = the
// next), or every call when n is 0. S_OK clears the step.
void MediaTestFailStep(REFCLSID category, MEDIA_TEST_STEP step, HRESULT hr, ULONG n);
// The element factory is left out of the registered-filters category.
void MediaTestHideFilter(const char *factory);
// The audio input category also lists a test tone source ("Test Tone"): a
// machine without audio input behaves as it does, unless a test asks.
void MediaTestAudioTestSource(BOOL on);
// Every category back to what the system has, no failures.
void MediaTestResetEnumerator();

// ---- pins of a bound capture filter ----

// The GStreamer element behind a pin of a capture filter (a GstElement*,
// with a reference the caller drops with gst_object_unref), or NULL.
void *MediaTestPinElement(IPin *pin);
// The next `count` stream starts of capture filters' video pins wait
// `milliseconds` on their streaming thread before the device sets the
// stream up (as on a loaded machine); 0: none waits.
void MediaTestDelayStreamStarts(unsigned count, unsigned milliseconds);

// ---- the in-process host of the capture devices ----

// Brings the host up now (the drivers loaded, the simulated device plugged
// in); FALSE with the reason in `error`.
BOOL MediaTestHostStart(char *error, size_t size);
// Unplugs the simulated device and unloads the drivers; the next look for a
// device plugs a new one in.
void MediaTestHostShutdown();
// The simulated device leaves the bus (a surprise removal).
void MediaTestHostRemoveDevice();
// The bridge register writes the simulated device was asked for (those its
// request log still holds, in order), as register and value pairs: up to
// `count` into `writes`; returns how many there are.
size_t MediaTestHostRegisterWrites(unsigned short (*writes)[2], size_t count);
typedef enum _MEDIA_TEST_CONTENT {
    MediaTestContentPicture,  // each input's picture with its moving object (the default)
    MediaTestContentIdent,    // the identification pattern: every sample names its line, field and frame
    MediaTestContentBlack,
} MEDIA_TEST_CONTENT;
// What every camera input shows (also for devices plugged in later).
void MediaTestHostSetContent(MEDIA_TEST_CONTENT content);
// Camera `input` (0-3) of the simulated device is plugged in (a signal
// reaches its input) or not.
void MediaTestHostSetSignal(unsigned input, BOOL signal);
// The camera input the simulated device's GPIO selects (0-3), -1 for none.
int MediaTestHostSelectedInput();
// The simulated bridge starts again at video frame 0 (call between streams).
void MediaTestHostRestartVideo();
// The next `frames` frames the simulated bridge sends come short (the
// driver drops them).
void MediaTestHostShortFrames(unsigned frames);
// The simulated device's snapshot button is held down (TRUE) or let go.
void MediaTestHostPressButton(BOOL pressed);
// The installation data file the host reads when it next plugs a device in
// (NULL: the one beside the capture driver).
void MediaTestHostInstallation(const char *path);

// ---- filters over a test's own elements ----

// A filter over a GstElement* the test made (the filter takes its floating
// or owned reference), with a pin for each of its pads.
HRESULT MediaTestElementFilter(void *element, IBaseFilter **filter);

// ---- the tone output ----

// One tone as the output received it: 16-bit mono samples at the rate.
struct MediaTestTone {
    unsigned rate;
    std::vector<int16_t> samples;
};
// While on, MediaPlayTone hands its samples to the test instead of the audio
// renderer (and still waits the duration out); switching clears what was kept.
void MediaTestCaptureAudio(BOOL on);
// The tones played since the last call, in order.
std::vector<MediaTestTone> MediaTestTakeTones();

/*
 * Plays a sound file through a graph of two filters, a wave file source joined to an audio
 * renderer. Play builds the graph anew, and after a success m_graph and m_control are held until
 * Stop, which Play and the destructor also call. As playing() only tests m_control, it stays true
 * when the sound has run out, until Stop.
 */
#include "sound_player.h"

#include <string>
#include <utility>

#include "media/dshow.h"
#include "media/graph.h"
#include "ui/resource.h"

const char *const kAlarmSoundNames[7] = {"car alarm",       "police siren",       "smurf invasion", "barking dog",
                                         "system overload", "system malfunction", "jail break"};

std::string AlarmSoundFile(int position)
{
    char folder[4096] = "";
    UiGetDataDirectory(folder, sizeof folder);
    return std::string(folder) + "/Alarm/" + std::to_string(position) + ".wav";
}

namespace {

/* UTF-8 to UTF-16 (a broken sequence gives U+FFFD). */
std::u16string Wide(const std::string &text)
{
    std::u16string wide;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow: 0xC3 >> 5 is 6, so one more. A stray
        // continuation byte, or 0xF8 and above, gives -1 and counts as broken.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool good = extra >= 0 && i + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; good && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            good = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        if (!good) {
            // Only one byte is skipped, so that a good character right after it is still read.
            wide.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (code >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: 0x1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00.
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
    }
    return wide;
}

template <class T> void Drop(T *&object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

/* The first pin of the direction a filter has. */
IPin *FirstPin(IBaseFilter *filter, PIN_DIRECTION wanted)
{
    IEnumPins *pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || pins == nullptr)
        return nullptr;
    IPin *pin = nullptr, *found = nullptr;
    // The matching pin keeps its reference, which the caller must release; the others are released
    // here.
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

} // namespace

CAlarmSoundPlayer::CAlarmSoundPlayer(std::string path) : m_path(std::move(path)) {}

CAlarmSoundPlayer::~CAlarmSoundPlayer() { Stop(); }

void CAlarmSoundPlayer::Stop()
{
    if (m_control != nullptr)
        m_control->Stop();
    Drop(m_control);
    Drop(m_graph);
}

bool CAlarmSoundPlayer::Play()
{
    /* A fresh graph plays the file from its start. */
    Stop();
    IBaseFilter *source = nullptr, *renderer = nullptr;
    IFileSourceFilter *file = nullptr;
    IPin *out = nullptr, *in = nullptr;
    // The chain ends at the first failure, and the pointers not reached stay null, which Drop
    // accepts below. The string from Wide lives until the whole expression ends, so it is valid
    // during Load.
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void **>(&m_graph))) &&
              SUCCEEDED(CoCreateInstance(CLSID_WaveFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void **>(&source))) &&
              SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void **>(&file))) &&
              SUCCEEDED(file->Load(reinterpret_cast<LPCOLESTR>(Wide(m_path).c_str()), nullptr)) &&
              SUCCEEDED(CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void **>(&renderer))) &&
              SUCCEEDED(m_graph->AddFilter(source, u"Alarm Sound")) &&
              SUCCEEDED(m_graph->AddFilter(renderer, u"Audio Renderer"));
    if (ok) {
        out = FirstPin(source, PINDIR_OUTPUT);
        in = FirstPin(renderer, PINDIR_INPUT);
        ok = out != nullptr && in != nullptr && SUCCEEDED(m_graph->Connect(out, in)) &&
             SUCCEEDED(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&m_control))) &&
             SUCCEEDED(m_control->Run());
    }
    // The graph holds its own references to the filters added to it, so these can go while the
    // sound plays.
    Drop(out);
    Drop(in);
    Drop(file);
    Drop(source);
    Drop(renderer);
    // Clears a half-built graph, and m_control too if Run was what failed, so that playing() is
    // false after a failed Play.
    if (!ok)
        Stop();
    return ok;
}

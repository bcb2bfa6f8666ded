/* The alarm sound player: one sound file played through the media layer's
 * audio renderer. Playing starts the file from its beginning; a player
 * plays one file for its life. */
#ifndef VISTREL_APP_SOUND_PLAYER_H
#define VISTREL_APP_SOUND_PLAYER_H

#include <string>

struct IGraphBuilder;
struct IMediaControl;

class CAlarmSoundPlayer {
public:
    explicit CAlarmSoundPlayer(std::string path);
    ~CAlarmSoundPlayer();
    CAlarmSoundPlayer(const CAlarmSoundPlayer &) = delete;
    CAlarmSoundPlayer &operator=(const CAlarmSoundPlayer &) = delete;

    const std::string &path() const { return m_path; }
    /* From the start; false when the file cannot be played. */
    bool Play();
    void Stop();
    bool playing() const { return m_control != nullptr; }

private:
    std::string m_path;
    IGraphBuilder *m_graph = nullptr;
    IMediaControl *m_control = nullptr;
};

/* The sounds of the Monitor Settings list, in order, and the file of one:
 * "<data folder>/Alarm/<position>.wav". */
extern const char *const kAlarmSoundNames[7];
std::string AlarmSoundFile(int position);

#endif

// The operations of the control tool on the host's simulated devices, for the
// tool and for tests: plug and unplug a device, press and release its
// snapshot button, change a camera input's scene, list the devices.
#pragma once

#include <string>

#include "kernel/hostwire.h"

namespace orvhost {

class ControlLink {
public:
    ControlLink() = default;
    ~ControlLink();
    ControlLink(const ControlLink &) = delete;
    ControlLink &operator=(const ControlLink &) = delete;

    // Connects to the user's device host, starting it when none runs and
    // `start` is set.
    bool connect(bool start, std::string *why);
    // One operation; true when the host did it. `text` is the host's answer
    // (what it did, or why not).
    bool call(orvwire::Control operation, std::string *text);

    bool list(std::string *text);
    bool plug(unsigned number, bool full_speed, unsigned lines, std::string *text);
    bool unplug(unsigned number, std::string *text);
    // Device N stops answering its control requests until it is unplugged:
    // a hung device, which a host started with ORVD_TEST_HOOKS=1 in its
    // environment makes for tests (another host refuses).
    bool stall(unsigned number, std::string *text);
    bool button(unsigned number, bool down, std::string *text);
    // content: 0 keep, 1 picture, 2 identification pattern, 3 black.
    bool scene(unsigned number, unsigned input, uint8_t content, unsigned lines, orvwire::Setting signal,
               orvwire::Setting locked, std::string *text);

private:
    int fd_ = -1;
    uint64_t next_id_ = 1;
};

}  // namespace orvhost

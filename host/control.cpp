/*
 * Turns each operation on a simulated device into one Control message and sends it to the device
 * host over a single descriptor. A successful connect has to come first, since it supplies the
 * descriptor that every later request uses and that the destructor closes. The operation methods
 * fill in the fields they need, leave the rest at their defaults and pass the message to call,
 * whose result and text they hand back unchanged.
 */
#include "control.h"

#include <unistd.h>

#include "kernel/hostlink.h"

namespace orvhost {

using namespace orvwire;

ControlLink::~ControlLink()
{
    if (fd_ >= 0)
        close(fd_);
}

bool ControlLink::connect(bool start, std::string *why)
{
    std::string folder;
    if (!runtime_folder(&folder, why))
        return false;
    Link link = connect_or_start(folder, "orvctl", start, std::string());
    if (link.fd < 0) {
        *why = link.why;
        return false;
    }
    fd_ = link.fd;
    return true;
}

// The message is taken by value, so the id is stamped on this call's own copy. Ids run 1, 2, 3 and
// so on over the object's life; a call refused for want of a connection uses none up.
bool ControlLink::call(Control operation, std::string *text)
{
    if (fd_ < 0) {
        *text = "not connected to the device host";
        return false;
    }
    operation.id = next_id_++;
    return control_call(fd_, operation, text);
}

bool ControlLink::list(std::string *text)
{
    Control c;
    c.op = ControlOp::List;
    return call(c, text);
}

bool ControlLink::plug(unsigned number, bool full_speed, unsigned lines, std::string *text)
{
    Control c;
    c.op = ControlOp::Plug;
    c.device = number;
    c.full_speed = full_speed;
    c.lines = static_cast<uint16_t>(lines);
    return call(c, text);
}

bool ControlLink::unplug(unsigned number, std::string *text)
{
    Control c;
    c.op = ControlOp::Unplug;
    c.device = number;
    return call(c, text);
}

bool ControlLink::stall(unsigned number, std::string *text)
{
    Control c;
    c.op = ControlOp::Stall;
    c.device = number;
    return call(c, text);
}

bool ControlLink::button(unsigned number, bool down, std::string *text)
{
    Control c;
    c.op = ControlOp::Button;
    c.device = number;
    c.down = down;
    return call(c, text);
}

bool ControlLink::scene(unsigned number, unsigned input, uint8_t content, unsigned lines, Setting signal,
                        Setting locked, std::string *text)
{
    Control c;
    c.op = ControlOp::Scene;
    c.device = number;
    c.input = input;
    c.content = content;
    c.lines = static_cast<uint16_t>(lines);
    c.signal = signal;
    c.locked = locked;
    return call(c, text);
}

}  // namespace orvhost

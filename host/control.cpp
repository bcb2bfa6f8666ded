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

bool ControlLink::call(Control operation, std::string *text)
{
    if (fd_ < 0) {
        *text = "not connected to the device host";
        return false;
    }
    operation.id = next_id_++;
    if (!send_message(fd_, encode(ProgramMessage(operation)))) {
        *text = "the device host went away";
        return false;
    }
    Reassembler r;
    for (;;) {
        std::string why;
        if (receive_message(fd_, r, &why) != Received::Message) {
            *text = "the device host went away" + (why.empty() ? std::string() : ": " + why);
            return false;
        }
        HostMessage m;
        if (!decode(r.data(), r.size(), &m, &why)) {
            *text = "the device host's answer is malformed: " + why;
            return false;
        }
        const auto *a = std::get_if<Answer>(&m);
        if (a == nullptr || a->id != operation.id)
            continue;  // notices and the like are not for the tool
        *text = a->text;
        return a->status == 0;
    }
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

/*
 * Simulates the USB capture device as a driver sees it through a transport interface: descriptors,
 * alternate settings, vendor requests that reach the bridge registers, and isochronous video from
 * the generator. The transport functions forward to the UsbDevice in the interface context. lock_
 * guards the request log, the planned faults and the bus state; it is not recursive, so helpers
 * such as vendor_request expect it held, and removal callbacks run after it is released. plug_in
 * publishes the device, and a removal, whether direct or at a planned request, is reported once
 * through on_removed_.
 */
#include "sim/usb_device.h"

#include <cstring>
#include <string>

namespace sim {

namespace {

const GUID kTransportGuid = ORV_USB_TRANSPORT_GUID_INIT;

const char kManufacturer[] = "Orvane";
const char kProduct[] = "ORV7700 USB 2.0 Video Capture";

UsbDevice *self(PVOID context) { return static_cast<UsbDevice *>(context); }

// Reference counting does nothing, because the interface lives inside the UsbDevice, which has to
// outlive its users.
void transport_reference(PVOID) {}
void transport_dereference(PVOID) {}

ULONG transport_speed(PVOID context)
{
    return self(context)->speed() == Speed::High ? UsbHighSpeed : UsbFullSpeed;
}

NTSTATUS transport_control(PVOID context, const USB_DEFAULT_PIPE_SETUP_PACKET *setup, PVOID buffer, PULONG length)
{
    if (setup == nullptr)
        return STATUS_INVALID_PARAMETER;
    // control() writes through length without a test, so a missing one is replaced by a local
    // zero.
    ULONG none = 0;
    if (length == nullptr)
        length = &none;
    if (*length != 0 && buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    return self(context)->control(*setup, static_cast<uint8_t *>(buffer), length);
}

NTSTATUS transport_select(PVOID context, UCHAR interface_number, UCHAR alternate)
{
    return self(context)->select_interface(interface_number, alternate);
}

NTSTATUS transport_iso(PVOID context, UCHAR endpoint, ULONG count, PUSBD_ISO_PACKET_DESCRIPTOR packets, PVOID buffer,
                       ULONG length)
{
    if ((count != 0 && (packets == nullptr || buffer == nullptr)))
        return STATUS_INVALID_PARAMETER;
    return self(context)->iso_in(endpoint, count, packets, static_cast<uint8_t *>(buffer), length);
}

// Low byte first, the order USB descriptors use: 0x0200 becomes 0x00 0x02.
void put16(std::vector<uint8_t> &v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

}  // namespace

// Bits 0 to 10 hold the packet size and bits 11 and 12 the extra transactions per interval. 0x1400
// is 1024 bytes times 3, so 3072.
uint32_t AltSetting::bytes_per_interval() const
{
    uint32_t size = iso_max_packet & 0x7FF;
    uint32_t transactions = ((iso_max_packet >> 11) & 3) + 1;
    return size * transactions;
}

UsbDevice::UsbDevice(Speed speed) : speed_(speed)
{
    // An entry's place in alts_ must equal its number, since select_interface uses the number as
    // an index. The starting budgets exceed the largest setting (1020 and 3072 bytes), so refusals
    // begin only once set_bandwidth_budget lowers them.
    if (speed == Speed::Full) {
        alts_ = {{0, 0}, {1, 512}, {2, 1020}};
        budget_ = 1023;
    } else {
        alts_ = {{0, 0}, {1, 512}, {2, 1020}, {3, 1024}, {4, 0x0800 | 1024}, {5, 0x1000 | 1024}};
        budget_ = 6000;
    }
    transport_.Header.Size = sizeof transport_;
    transport_.Header.Version = USB_TRANSPORT_VERSION;
    // The interface points back at this object, so it must stay at one address.
    transport_.Header.Context = this;
    transport_.Header.InterfaceReference = transport_reference;
    transport_.Header.InterfaceDereference = transport_dereference;
    transport_.GetSpeed = transport_speed;
    transport_.ControlTransfer = transport_control;
    transport_.SelectInterface = transport_select;
    transport_.IsochronousIn = transport_iso;
}

UsbDevice::~UsbDevice()
{
    if (pdo_ != nullptr)
        ObDereferenceObject(pdo_);
}

std::vector<uint8_t> UsbDevice::device_descriptor() const
{
    std::vector<uint8_t> d;
    d.push_back(18);
    d.push_back(USB_DEVICE_DESCRIPTOR_TYPE);
    put16(d, speed_ == Speed::High ? 0x0200 : 0x0110);
    d.push_back(0x00);  // class per interface
    d.push_back(0x00);
    d.push_back(0x00);
    d.push_back(64);
    put16(d, kVendorId);
    put16(d, kProductId);
    put16(d, 0x0100);
    d.push_back(1);
    d.push_back(2);
    d.push_back(0);
    d.push_back(1);
    return d;
}

std::vector<uint8_t> UsbDevice::configuration_descriptor() const
{
    std::vector<uint8_t> d;
    d.push_back(9);
    d.push_back(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    put16(d, 0);  // total length, below
    d.push_back(1);
    d.push_back(1);
    d.push_back(0);
    d.push_back(0x80);
    d.push_back(250);  // 500 mA
    uint16_t bulk = speed_ == Speed::High ? 512 : 64;
    for (const AltSetting &a : alts_) {
        // Each alternate lists both endpoints; alternate 0 gives the video endpoint a packet size
        // of 0, so it takes no bandwidth.
        d.insert(d.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, a.number, 2, 0xFF, 0x00, 0x00, 0});
        d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kBulkEndpoint, USB_ENDPOINT_TYPE_BULK});
        put16(d, bulk);
        d.push_back(0);
        d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kVideoEndpoint, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04});
        put16(d, a.iso_max_packet);
        d.push_back(1);
    }
    // Filled in once the size is known: at high speed 9 + 6 * 23 = 147, stored as 0x93 0x00.
    d[2] = static_cast<uint8_t>(d.size() & 0xFF);
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

uint8_t UsbDevice::alternate_setting() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return alternate_;
}

void UsbDevice::set_bandwidth_budget(uint32_t bytes_per_interval)
{
    std::lock_guard<std::mutex> hold(lock_);
    budget_ = bytes_per_interval;
}

uint32_t UsbDevice::bandwidth_budget() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return budget_;
}

NTSTATUS UsbDevice::select_interface(uint8_t interface_number, uint8_t alternate)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (removed_)
        return STATUS_DEVICE_NOT_CONNECTED;
    if (interface_number != 0 || alternate >= alts_.size())
        return STATUS_INVALID_PARAMETER;
    if (alts_[alternate].bytes_per_interval() > budget_)
        return STATUS_INSUFFICIENT_RESOURCES;
    alternate_ = alternate;
    return STATUS_SUCCESS;
}

NTSTATUS UsbDevice::control(const USB_DEFAULT_PIPE_SETUP_PACKET &setup, uint8_t *data, ULONG *length)
{
    std::function<void()> notify;
    NTSTATUS status;
    {
        // A unique_lock, because wait() has to release the lock for clear_faults or a removal to
        // come in.
        std::unique_lock<std::mutex> hold(lock_);
        if (stalled_ && !removed_) {
            ++stalled_waiting_;
            unstalled_.wait(hold, [&] { return !stalled_ || removed_; });
            --stalled_waiting_;
        }
        // Read after the wait: a removal that ended the stall has already reported itself, and
        // must not be reported again here.
        bool was_removed = removed_;
        // Vendor requests go first even on a removed device, so that they are still counted and
        // logged.
        if ((setup.bmRequestType & 0x60) == BMREQUEST_VENDOR) {
            status = vendor_request(setup, data, length);
        } else if (removed_) {
            *length = 0;
            status = STATUS_DEVICE_NOT_CONNECTED;
        } else if ((setup.bmRequestType & 0x60) == BMREQUEST_STANDARD) {
            status = standard_request(setup, data, length);
        } else {
            *length = 0;
            status = STATUS_UNSUCCESSFUL;
        }
        if (removed_ && !was_removed && !removal_reported_) {
            removal_reported_ = true;
            notify = on_removed_;
        }
    }
    // Called without lock_, as the callback may ask the device for its state.
    if (notify)
        notify();
    return status;
}

NTSTATUS UsbDevice::standard_request(const USB_DEFAULT_PIPE_SETUP_PACKET &setup, uint8_t *data, ULONG *length)
{
    bool in = (setup.bmRequestType & 0x80) != 0;
    // The shorter of the buffer and wLength caps the reply. A host asking for 9 bytes of the
    // 147-byte configuration gets the first 9, which include the total length.
    ULONG want = *length < setup.wLength ? *length : setup.wLength;
    auto answer = [&](const std::vector<uint8_t> &bytes) {
        ULONG n = static_cast<ULONG>(bytes.size()) < want ? static_cast<ULONG>(bytes.size()) : want;
        if (n)
            std::memcpy(data, bytes.data(), n);
        *length = n;
        return STATUS_SUCCESS;
    };
    switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        if (!in)
            break;
        uint8_t type = static_cast<uint8_t>(setup.wValue >> 8), index = static_cast<uint8_t>(setup.wValue & 0xFF);
        if (type == USB_DEVICE_DESCRIPTOR_TYPE)
            return answer(device_descriptor());
        if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0)
            return answer(configuration_descriptor());
        if (type == USB_STRING_DESCRIPTOR_TYPE) {
            std::vector<uint8_t> s;
            if (index == 0) {
                s = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
            } else if (index == 1 || index == 2) {
                std::string text = index == 1 ? kManufacturer : kProduct;
                // Two header bytes plus UTF-16 text, so the 6 letters of the manufacturer take 14
                // bytes.
                s.push_back(static_cast<uint8_t>(2 + 2 * text.size()));
                s.push_back(USB_STRING_DESCRIPTOR_TYPE);
                for (char c : text) {
                    s.push_back(static_cast<uint8_t>(c));
                    s.push_back(0);
                }
            } else {
                break;
            }
            return answer(s);
        }
        break;
    }
    case USB_REQUEST_GET_STATUS:
        if (in)
            return answer({0, 0});
        break;
    case USB_REQUEST_SET_CONFIGURATION:
        if (!in && setup.wValue <= 1) {
            *length = 0;
            return STATUS_SUCCESS;
        }
        break;
    case USB_REQUEST_SET_INTERFACE:
        if (!in) {
            *length = 0;
            // wIndex is the interface and wValue the alternate. The tests of select_interface are
            // repeated, as that method takes lock_ itself and cannot be called here.
            if (setup.wIndex != 0 || setup.wValue >= alts_.size())
                break;
            if (alts_[setup.wValue].bytes_per_interval() > budget_)
                return STATUS_INSUFFICIENT_RESOURCES;
            alternate_ = static_cast<uint8_t>(setup.wValue);
            return STATUS_SUCCESS;
        }
        break;
    default:
        break;
    }
    *length = 0;
    return STATUS_UNSUCCESSFUL;  // stall
}

NTSTATUS UsbDevice::vendor_request(const USB_DEFAULT_PIPE_SETUP_PACKET &setup, uint8_t *data, ULONG *length)
{
    RequestRecord r{++count_, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength, 0,
                    STATUS_SUCCESS};
    bool in = (setup.bmRequestType & 0x80) != 0;
    ULONG want = *length < setup.wLength ? *length : setup.wLength;
    *length = 0;
    // Each exit goes through done, which logs the request with its final status.
    auto done = [&](NTSTATUS s) {
        r.status = s;
        requests_.push(r);
        return s;
    };
    // Faults are tried in a fixed order: removal, the nth-request failure, register faults. A
    // request caught by one does not reach the bridge.
    if (removed_)
        return done(STATUS_DEVICE_NOT_CONNECTED);
    if (remove_at_ != 0 && count_ >= remove_at_) {
        leave_bus_locked();
        return done(STATUS_DEVICE_NOT_CONNECTED);
    }
    if (fail_at_ != 0 && count_ == fail_at_) {
        fail_at_ = 0;
        return done(fail_status_);
    }
    for (auto it = register_faults_.begin(); it != register_faults_.end(); ++it) {
        if (it->number != setup.wIndex)
            continue;
        NTSTATUS s = it->status;
        // A count of 0 from the start keeps the fault until clear_faults; a count of 2 fails two
        // requests and is then erased. The status is copied first, and the loop ends here because
        // erase invalidates the iterator.
        if (it->left != 0 && --it->left == 0)
            register_faults_.erase(it);
        return done(s);
    }
    // Writes carry the value in wValue and the register in wIndex; reads return one byte.
    if (setup.bRequest == 1 && !in) {
        bridge_.write(setup.wIndex, setup.wValue);
        return done(STATUS_SUCCESS);
    }
    if (setup.bRequest == 0 && in && want >= 1) {
        uint8_t v = bridge_.read(setup.wIndex);
        data[0] = v;
        *length = 1;
        r.data = v;
        return done(STATUS_SUCCESS);
    }
    return done(STATUS_UNSUCCESSFUL);  // stall: unknown request or wrong direction
}

std::vector<RequestRecord> UsbDevice::requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_.entries();
}

// lock_ is released before the bridge is called, so no lock of this object is held there.
void UsbDevice::set_log_limit(size_t entries)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.set_limit(entries);
    }
    bridge_.set_log_limit(entries);
}

void UsbDevice::clear_logs()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.clear();
    }
    bridge_.clear_logs();
}

void UsbDevice::clear_requests()
{
    std::lock_guard<std::mutex> hold(lock_);
    requests_.clear();
}

uint64_t UsbDevice::request_count() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

void UsbDevice::fail_nth_request(unsigned n, NTSTATUS status)
{
    std::lock_guard<std::mutex> hold(lock_);
    // n counts vendor requests from now: after 10 requests, n = 1 fails the 11th. 0 cancels the
    // plan.
    fail_at_ = n == 0 ? 0 : count_ + n;
    fail_status_ = status;
}

void UsbDevice::fail_register(uint16_t number, unsigned count, NTSTATUS status)
{
    std::lock_guard<std::mutex> hold(lock_);
    register_faults_.push_back(RegisterFault{number, count, status});
}

void UsbDevice::remove_at_request(unsigned n)
{
    std::lock_guard<std::mutex> hold(lock_);
    remove_at_ = n == 0 ? 0 : count_ + n;
}

// The caller holds lock_. Waking the waiters lets stalled control calls finish with
// STATUS_DEVICE_NOT_CONNECTED.
void UsbDevice::leave_bus_locked()
{
    removed_ = true;
    alternate_ = 0;
    unstalled_.notify_all();
}

void UsbDevice::surprise_remove()
{
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (removed_)
            return;
        leave_bus_locked();
        removal_reported_ = true;
        notify = on_removed_;
    }
    if (notify)
        notify();
}

bool UsbDevice::removed() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return removed_;
}

// Blocks control calls instead of failing them, until clear_faults or a removal.
void UsbDevice::stall_control()
{
    std::lock_guard<std::mutex> hold(lock_);
    stalled_ = true;
}

bool UsbDevice::stalled(unsigned *waiting) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting != nullptr)
        *waiting = stalled_waiting_;
    return stalled_ && !removed_;
}

// Lets blocked calls carry on as normal requests. A removed device stays removed.
void UsbDevice::clear_faults()
{
    std::lock_guard<std::mutex> hold(lock_);
    fail_at_ = 0;
    register_faults_.clear();
    remove_at_ = 0;
    stalled_ = false;
    unstalled_.notify_all();
}

// Replaces the stored callback, including the link that plug_in adds, so it belongs before
// plug_in.
void UsbDevice::on_removed(std::function<void()> callback)
{
    std::lock_guard<std::mutex> hold(lock_);
    on_removed_ = std::move(callback);
}

NTSTATUS UsbDevice::plug_in(const char *instance_id, PDEVICE_OBJECT *pdo, const char *friendly_name)
{
    return plug_in(instance_id, nullptr, pdo, friendly_name);
}

NTSTATUS UsbDevice::plug_in(const char *instance_id, const char *driver_key, PDEVICE_OBJECT *pdo,
                            const char *friendly_name)
{
    IO_HOST_DEVICE_DESCRIPTION d{};
    d.InstanceId = instance_id;
    d.DriverKeyName = driver_key;
    d.HardwareId = "USB\\VID_F0A5&PID_7700";
    d.DeviceDescription = kProduct;
    d.FriendlyName = friendly_name;
    d.BusInterfaceType = &kTransportGuid;
    d.BusInterface = &transport_.Header;
    NTSTATUS s = IoHostCreateDevice(&d, pdo);
    // A failed create leaves pdo_ and on_removed_ as they were.
    if (!NT_SUCCESS(s))
        return s;
    PDEVICE_OBJECT created = *pdo;
    ObReferenceObject(created);  // a removal reported later must find the object
    std::lock_guard<std::mutex> hold(lock_);
    if (pdo_ != nullptr)
        ObDereferenceObject(pdo_);
    pdo_ = created;
    std::function<void()> previous = on_removed_;
    // Chains rather than replaces: a callback set earlier runs first, then the host is told that
    // this object has gone.
    on_removed_ = [created, previous] {
        if (previous)
            previous();
        IoHostQueueSurpriseRemoval(created);
    };
    return STATUS_SUCCESS;
}

// ---- the video endpoint ----

NTSTATUS UsbDevice::iso_in(uint8_t endpoint, ULONG count, USBD_ISO_PACKET_DESCRIPTOR *packets, uint8_t *buffer,
                           ULONG length)
{
    uint32_t max;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (removed_)
            return STATUS_DEVICE_NOT_CONNECTED;
        if (endpoint != kVideoEndpoint)
            return STATUS_INVALID_PARAMETER;
        // Taken under the lock and then used without it, so a change of alternate does not affect
        // a transfer under way.
        max = alts_[alternate_].bytes_per_interval();
    }
    if (max == 0)
        return STATUS_INVALID_DEVICE_STATE;
    // Checks the slots of the whole request before filling one, so a bad offset leaves the buffer
    // untouched.
    for (ULONG i = 0; i < count; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR &p = packets[i];
        // Offset is compared first, or the unsigned subtraction could wrap. With max 3072 and
        // length 6144, offset 3072 fits and 4096 leaves 2048, too few.
        if (p.Offset > length || length - p.Offset < max)
            return STATUS_INVALID_PARAMETER;  // the caller's slots must hold a whole packet
    }
    for (ULONG i = 0; i < count; ++i) {
        uint32_t n = 0;
        int32_t status = 0;
        // A packet's own failure goes into its Status; the call as a whole still succeeds.
        generator_.next_packet(max, buffer + packets[i].Offset, &n, &status);
        packets[i].Length = n;
        packets[i].Status = status;
    }
    return STATUS_SUCCESS;
}

}  // namespace sim

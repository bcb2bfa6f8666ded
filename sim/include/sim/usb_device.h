// The simulated USB device: descriptors for full and high speed, the vendor
// requests that reach the bridge registers (request 1 writes, request 0 reads
// one byte; the register number in the index field), alternate settings with
// a bandwidth budget, a log of every request, and the faults a test injects.
// It serves the camera class library as its USB transport.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kernel/iohost.h"
#include "sim/bridge.h"
#include "sim/field_generator.h"
#include "sim/scene.h"
#include "usbcam/transport.h"

namespace sim {

enum class Speed { Full, High };

// One control request as the device saw it.
struct RequestRecord {
    uint64_t sequence;  // 1-based count of vendor requests
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;  // the register number of a vendor request
    uint16_t length;
    uint8_t data;  // the byte read (request 0)
    NTSTATUS status;
};

// One alternate setting of the video interface.
struct AltSetting {
    uint8_t number;
    uint16_t iso_max_packet;  // wMaxPacketSize of the video endpoint, transaction bits included
    uint32_t bytes_per_interval() const;
};

class UsbDevice {
public:
    static constexpr uint16_t kVendorId = 0xF0A5;
    static constexpr uint16_t kProductId = 0x7700;
    static constexpr uint8_t kBulkEndpoint = 0x81;
    static constexpr uint8_t kVideoEndpoint = 0x82;

    explicit UsbDevice(Speed speed = Speed::High);
    ~UsbDevice();
    UsbDevice(const UsbDevice &) = delete;
    UsbDevice &operator=(const UsbDevice &) = delete;

    Bridge &bridge() { return bridge_; }
    Speed speed() const { return speed_; }

    // ---- USB ----
    std::vector<uint8_t> device_descriptor() const;
    std::vector<uint8_t> configuration_descriptor() const;
    const std::vector<AltSetting> &alt_settings() const { return alts_; }
    NTSTATUS control(const USB_DEFAULT_PIPE_SETUP_PACKET &setup, uint8_t *data, ULONG *length);
    NTSTATUS select_interface(uint8_t interface_number, uint8_t alternate);
    uint8_t alternate_setting() const;

    // Isochronous bytes per (micro)frame the bus can still give this device.
    void set_bandwidth_budget(uint32_t bytes_per_interval);
    uint32_t bandwidth_budget() const;

    // ---- logs ----
    std::vector<RequestRecord> requests() const;  // vendor requests only
    void clear_requests();
    uint64_t request_count() const;
    // Every log of the device (its requests and the bridge's logs) keeps its
    // last `entries` entries (0: all); clear_logs empties them.
    void set_log_limit(size_t entries);
    void clear_logs();

    // ---- faults ----
    // The n-th vendor request from now (1 = the next one) fails with status.
    void fail_nth_request(unsigned n, NTSTATUS status = STATUS_UNSUCCESSFUL);
    // Vendor requests naming the register fail (count times; 0 = every time).
    void fail_register(uint16_t number, unsigned count = 0, NTSTATUS status = STATUS_UNSUCCESSFUL);
    // The device leaves the bus at the n-th vendor request from now: that
    // request and everything after it fail with STATUS_DEVICE_NOT_CONNECTED.
    void remove_at_request(unsigned n);
    void surprise_remove();
    bool removed() const;
    // A hung device: from now on it answers no control request (each one
    // waits) until the faults are cleared or the device leaves the bus,
    // when the waiting requests fail as every request then does.
    void stall_control();
    // Whether it is hung so, and how many control requests wait for it.
    bool stalled(unsigned *waiting = nullptr) const;
    void clear_faults();
    // Called once, outside the device's lock, when the device leaves the bus.
    void on_removed(std::function<void()> callback);

    // ---- the transport record and the bus ----
    const USB_TRANSPORT_INTERFACE *transport() const { return &transport_; }
    // Creates the physical device object with this device as its transport;
    // when the device leaves the bus a surprise removal is queued for it. The
    // device keeps a reference to the object; delete the object
    // (IoHostDeleteDevice) before the device goes. `friendly_name` is the
    // name an installation gives the device (NULL: none).
    NTSTATUS plug_in(const char *instance_id, PDEVICE_OBJECT *pdo, const char *friendly_name = nullptr);
    // The same with the device's driver key below ...\Control\Class
    // ("{class}\NNNN"; NULL: the next free one), as a device that was
    // installed before keeps its key.
    NTSTATUS plug_in(const char *instance_id, const char *driver_key, PDEVICE_OBJECT *pdo,
                     const char *friendly_name = nullptr);

    // ---- video: the isochronous endpoint, the field generator, the cameras ----
    Scenes &scenes() { return scenes_; }
    FieldGenerator &generator() { return generator_; }
    // The next `count` (micro)frames of the video endpoint (the transport's
    // IsochronousIn): one packet each of at most the selected setting's bytes
    // per (micro)frame.
    NTSTATUS iso_in(uint8_t endpoint, ULONG count, USBD_ISO_PACKET_DESCRIPTOR *packets, uint8_t *buffer,
                    ULONG length);

private:
    void leave_bus_locked();
    NTSTATUS standard_request(const USB_DEFAULT_PIPE_SETUP_PACKET &setup, uint8_t *data, ULONG *length);
    NTSTATUS vendor_request(const USB_DEFAULT_PIPE_SETUP_PACKET &setup, uint8_t *data, ULONG *length);

    Speed speed_;
    std::vector<AltSetting> alts_;
    Bridge bridge_;
    USB_TRANSPORT_INTERFACE transport_{};

    mutable std::mutex lock_;
    uint8_t alternate_ = 0;
    uint32_t budget_;
    RingLog<RequestRecord> requests_;
    uint64_t count_ = 0;
    // faults
    uint64_t fail_at_ = 0;
    NTSTATUS fail_status_ = STATUS_UNSUCCESSFUL;
    struct RegisterFault {
        uint16_t number;
        unsigned left;  // 0 = always
        NTSTATUS status;
    };
    std::vector<RegisterFault> register_faults_;
    uint64_t remove_at_ = 0;
    bool stalled_ = false;
    unsigned stalled_waiting_ = 0;
    std::condition_variable unstalled_;
    bool removed_ = false;
    bool removal_reported_ = false;
    std::function<void()> on_removed_;
    PDEVICE_OBJECT pdo_ = nullptr;  // referenced while the device is plugged in

    // ---- video ----
    Scenes scenes_{bridge_};
    FieldGenerator generator_{bridge_, scenes_, speed_ == Speed::High};
};

}  // namespace sim

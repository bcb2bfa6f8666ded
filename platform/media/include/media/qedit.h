// The Sample Grabber: a filter that passes its stream on and hands every
// sample (or a copy of its bytes) to a callback on the streaming thread.
#pragma once

#include "media/graph.h"

struct IMediaSample;

ORV_DEFINE_GUID(IID_ISampleGrabber, 0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F);
ORV_DEFINE_GUID(IID_ISampleGrabberCB, 0x0579154A, 0x2B53, 0x4994, 0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85);

struct ISampleGrabberCB : IUnknown {
    // Mode 0: the sample itself.
    STDMETHOD(SampleCB)(double time, IMediaSample *sample) PURE;
    // Mode 1: the sample's bytes (RGB rows bottom-up, as media types carry
    // them); `time` is the sample's start in seconds of running time.
    STDMETHOD(BufferCB)(double time, BYTE *buffer, LONG length) PURE;

protected:
    ~ISampleGrabberCB() = default;
};

struct ISampleGrabber : IUnknown {
    // After the first sample the grabber passes no more.
    STDMETHOD(SetOneShot)(BOOL one_shot) PURE;
    // The type the grabber's input accepts: the major type, and the subtype
    // when it is not GUID_NULL (the format block is not looked at).
    STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE *type) PURE;
    // The type of the connection while there is one (VFW_E_NOT_CONNECTED).
    STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE *type) PURE;
    // Keeps a copy of the last sample for GetCurrentBuffer.
    STDMETHOD(SetBufferSamples)(BOOL buffer) PURE;
    // The kept copy: *size is its length; with a buffer it is copied there
    // (E_OUTOFMEMORY when *size is too small). VFW_E_WRONG_STATE without one.
    STDMETHOD(GetCurrentBuffer)(LONG *size, LONG *buffer) PURE;
    // Mode 0 (SampleCB) or 1 (BufferCB); NULL stops the calls.
    STDMETHOD(SetCallback)(ISampleGrabberCB *callback, LONG mode) PURE;

protected:
    ~ISampleGrabber() = default;
};

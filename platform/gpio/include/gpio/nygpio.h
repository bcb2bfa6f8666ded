/* NYGPIO: the GPIO and I2C access library the viewer imports to switch the
 * capture device's camera inputs and read its video decoder's status. It
 * reaches the capture driver through the custom-control property set of the
 * capture filter (bridge registers, the bound decoder's registers) and its
 * analog video decoder's status, as any program does: through a device
 * handle.
 *
 * Calls come from one thread of the program (the viewer's window thread). */
#ifndef ORV_GPIO_NYGPIO_H
#define ORV_GPIO_NYGPIO_H

#include "kernel/user.h"

ORV_C_BEGIN

/* Opens the device of that name, or keeps the one already open while it
 * answers. "CAM" is the first capture filter the device enumeration lists;
 * other names are not known. FALSE: no such device, and the calls below do
 * nothing. */
BOOL NyDevice(PCSTR Name);

/* Lets the device go: the handle NyDevice keeps is closed, and none is
 * opened until the next NyDevice. */
VOID NyCloseDevice(VOID);

/* One GPIO write of the bridge: the bits of Mask in the value register
 * (0 or 1) take the bits of Value, and the same bits become outputs in the
 * direction register (2 or 3). Other bits keep what they drive. */
VOID NySetReg(int ValueRegister, int Value, int DirectionRegister, int Mask);

/* Reads register Register of the video decoder the driver has bound into
 * *Value (0 to 255); FALSE (and *Value untouched) when the read fails.
 *
 * Register 0x1F is the decoder's status, whichever decoder type the driver
 * bound, in the layout of the decoders of types 1 and 2: bit 6 set while the
 * decoder has no lock on a signal, bit 0 set while it has one (with bit 5 set
 * while that signal has 525 lines), the other bits clear. It comes from the
 * lock the driver reads from its own decoder (the analog video decoder's
 * status), since the other decoders keep their lock elsewhere. FALSE when
 * the driver gives no status (a board without a decoder). The other
 * registers are the chip's own, read over its I2C bus. */
BOOL NyReadI2cReg(int Register, int *Value);

ORV_C_END

#endif

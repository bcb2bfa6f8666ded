/* The bridge as OrvMini reaches it: one register per synchronous USB vendor
 * request (request 1 writes, request 0 reads one byte, the register number in
 * the index field), the bridge's I2C master and its GPIO pins.
 *
 * Every routine takes the device context first and runs at passive level.
 *
 * Failures: a register read that fails gives 0xFF00 in the low word (callers
 * test the low word against BRIDGE_READ_FAILED). Every polling and retry loop
 * gives up after BRIDGE_POLL_LIMIT tries (the first BRIDGE_POLL_FAST back to
 * back, the rest 1 ms apart on the system clock) and at once when the device
 * is gone; a read then gives 0xFF00 and a routine with a status returns
 * STATUS_DEVICE_NOT_CONNECTED. Once the device is gone (the context's
 * surprise-removal flag, which a request that finds the device not connected
 * also sets) no request is issued: reads give 0xFF00, writes return
 * STATUS_DEVICE_NOT_CONNECTED. The I2C master reports a transfer only through
 * the status bits of register 0x201 (bit 0 read data ready, bit 2 transfer
 * done, bit 4 busy): a chip that does not answer leaves the transfer
 * unfinished, and the wait for it gives up as any other.
 *
 * Sequences of requests hold the context's front-end lock; see
 * FrontEnd_Lock. */
#ifndef ORVMINI_FRONTEND_BRIDGE_H
#define ORVMINI_FRONTEND_BRIDGE_H

#include "orvmini_context.h"

ORV_C_BEGIN

#define BRIDGE_READ_FAILED 0xFF00u
#define BRIDGE_POLL_LIMIT  500u
#define BRIDGE_POLL_FAST   8u

/* Bridge registers. */
#define BRIDGE_BUTTON_RELEASED     0x02   /* GPIO register 1: the snapshot button, low while pressed */
#define BRIDGE_REG_GPIO_VALUE0     0x0000
#define BRIDGE_REG_GPIO_VALUE1     0x0001
#define BRIDGE_REG_GPIO_DIR0       0x0002
#define BRIDGE_REG_GPIO_DIR1       0x0003
#define BRIDGE_REG_CAPTURE_CONTROL 0x0100
#define BRIDGE_REG_VBI_CONTROL     0x0103
#define BRIDGE_REG_MODE0           0x0104
#define BRIDGE_REG_MODE1           0x0105
#define BRIDGE_REG_MODE2           0x0106
#define BRIDGE_REG_VIDEO_SETUP     0x0018 /* one of the bridge set-up rows (0x10 once set up) */
#define BRIDGE_REG_CAPTURE_WINDOW  0x0110 /* 0x110-0x117: x0, y0, x1, y1, low byte first */
#define BRIDGE_REG_WINDOW_Y1_LOW   0x0116 /* the window's end line, held at 0 while capture comes on */
#define BRIDGE_REG_WINDOW_Y1_HIGH  0x0117
#define BRIDGE_REG_I2C_CONTROL     0x0200
#define BRIDGE_REG_I2C_STATUS      0x0201
#define BRIDGE_REG_I2C_SETUP       0x0202
#define BRIDGE_REG_I2C_ADDRESS     0x0203
#define BRIDGE_REG_I2C_WRITE_SUB   0x0204
#define BRIDGE_REG_I2C_WRITE_DATA  0x0205
#define BRIDGE_REG_I2C_READ_SUB    0x0208
#define BRIDGE_REG_I2C_READ_DATA   0x0209
#define BRIDGE_REG_I2C_MULTI_BYTE  0x02FF

/* I2C status bits (register 0x201); the other bits have no meaning. */
#define I2C_STATUS_DATA_READY 0x01
#define I2C_STATUS_DONE       0x04
#define I2C_STATUS_BUSY       0x10

/* ---- the context ---- */

/* Prepares the front end's part of a zeroed device context: the lock, the
 * cached I2C address (unknown). Call once before any other routine. */
VOID FrontEnd_InitializeContext(PDUROVUZO_DEVICE_CONTEXT Context);
/* The front-end lock, for callers that run their own multi-request
 * sequences on the bridge (the custom bridge and AC-link properties, the
 * watchdog's capture toggle). Recursive; passive level. */
VOID FrontEnd_Lock(PDUROVUZO_DEVICE_CONTEXT Context);
VOID FrontEnd_Unlock(PDUROVUZO_DEVICE_CONTEXT Context);
/* TRUE when the device is a member of the family (its "######" signature). */
BOOLEAN FrontEnd_IsFamilyDevice(PDUROVUZO_DEVICE_CONTEXT Context);
/* The context's surprise-removal flag (bIsDeviceSurpriseRemoval), read and
 * set as one atomic byte: the pump's frames, the watchdog thread and the
 * requests look at it while the removal or a failing request sets it. It is
 * never cleared on a context. */
BOOLEAN FrontEnd_IsDeviceGone(PDUROVUZO_DEVICE_CONTEXT Context);
VOID FrontEnd_NoteDeviceGone(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- register access ---- */
NTSTATUS Bridge_WriteRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Register, USHORT Value);
/* Low word: the byte read, or BRIDGE_READ_FAILED. */
ULONG Bridge_ReadRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Register);
VOID DelayMilliseconds(ULONG Milliseconds);
/* 0x100 := Value with bits 6-7 kept, bit 7 forced on while capture is on. */
NTSTATUS Bridge_SetCaptureControl(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Value);

/* ---- single-register I2C (8-bit write address, 8-bit sub-address and data) ---- */
NTSTATUS I2C_SetBaseAddress(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Address);
USHORT I2C_ReadRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress);
USHORT I2C_ReadRegisterUncached(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress);
NTSTATUS I2C_WriteRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress, UCHAR Data);
NTSTATUS I2C_WriteRegisterUncached(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress, UCHAR Data);

/* ---- extended and multi-byte I2C (multi-byte control 1) ----
 * Sub-addresses and data travel high byte first; lengths above 2 count as 2. */
USHORT I2C_ReadRegisterEx(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, USHORT Subaddress,
                          ULONG SubaddressLength, ULONG DataLength);
NTSTATUS I2C_WriteRegisterEx(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, USHORT Subaddress, USHORT Data,
                             ULONG SubaddressLength, ULONG DataLength);
/* Group 0: every byte its own group. */
NTSTATUS I2C_ReadMultiByte(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, const UCHAR *Subaddress,
                           ULONG SubaddressCount, PUCHAR Buffer, ULONG Count, ULONG GroupSize);
NTSTATUS I2C_WriteMultiByte(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, const UCHAR *Subaddress,
                            ULONG SubaddressCount, const UCHAR *Data, ULONG Count);

/* ---- GPIO (selector 0-3 = bridge registers 0-3) ---- */
USHORT GPIO_Read(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector);
NTSTATUS GPIO_SetRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector, USHORT Value);
BOOLEAN GPIO_Write(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector, USHORT Value);
NTSTATUS GPIO_RefreshInputs(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector);
NTSTATUS GPIO_Flush(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector);
NTSTATUS GPIO_SyncAll(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN GPIO_Initialize(PDUROVUZO_DEVICE_CONTEXT Context);
/* Clocks a 9-bit word out on GPIO register 0 (bit 0 clock, bit 1 data, bit 2
 * enable): 0x19 when Select is non-zero, else 1. */
NTSTATUS GPIO_ShiftOut9Bits(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Select);
NTSTATUS GPIO_PowerDown(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS GPIO_SetBits45(PDUROVUZO_DEVICE_CONTEXT Context);
/* Sets or clears bits of GPIO register 0 or 1 in the shadow and the register. */
NTSTATUS GPIO_ChangeBits(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector, USHORT Mask, BOOLEAN Set);

/* The board's camera selection on GPIO register 0: bits 3 and 4 choose the
 * camera input (bit 3 is also the decoders' composite/S-video switch), bit 7
 * powers the inputs. A program selects them through the bridge-register
 * control (custom id 16), past the driver's shadows. */
#define GPIO_CAMERA_BITS      0x18u
#define GPIO_INPUT_SWITCH_BIT 0x08u
#define GPIO_POWER_BIT        0x80u
#define GPIO_BOARD_SELECTION  (GPIO_CAMERA_BITS | GPIO_POWER_BIT)
/* From now until GPIO_ReleaseBoardBits, every GPIO write keeps the bits of
 * Mask in register 0, and the same bits in its direction register 2, as the
 * hardware has them now (read back here), shadows included: the front end
 * runs its set-up again without switching what a program selected. Call it
 * holding the front-end lock, and keep holding it until the release. TRUE
 * when this call began keeping (release then); FALSE when bits are kept
 * already (the outer keep's stand), on a device outside the family, or when
 * the registers cannot be read. */
BOOLEAN GPIO_KeepBoardBits(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Mask);
VOID GPIO_ReleaseBoardBits(PDUROVUZO_DEVICE_CONTEXT Context);

ORV_C_END

#endif

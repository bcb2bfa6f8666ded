/* The custom-control page: the one place where a user sees and changes the
 * capture driver's custom controls (video standard, input, VBI, factory
 * reset; for engineering boards the bridge registers, the I2C bus, the AC'97
 * codec and the configuration EEPROM). Both hosts run this logic: OrvProp's
 * property page and OrvVfw's source-dialog page. A host gives the page two
 * operations on the custom-control property set, get and set; the page
 * reaches the driver in no other way.
 *
 * Every page has its own state: its request block, its board information
 * area (mapped for the driver through a 32-bit buffer handle) and its own
 * get and set, so two pages on two devices never reach each other's device. */
#ifndef ORV_PROPERTY_PAGES_CUSTOM_PAGE_H
#define ORV_PROPERTY_PAGES_CUSTOM_PAGE_H

#include <stddef.h>

#include "kernel/user.h"
#include "orvmini/custom_control.h"
#include "orvmini/family.h"
#include "ui/winuser.h"

ORV_C_BEGIN

typedef enum _CUSTOM_PAGE_HOST {
    CustomPageOrvProp = 0, /* the DirectShow page */
    CustomPageOrvVfw = 1,  /* the Video-for-Windows extension page */
} CUSTOM_PAGE_HOST;

/* Sends the block (the host fills the set and the flags); 0 on success,
 * else an error code. */
typedef LONG (*CUSTOM_PAGE_REQUEST)(void *Context, CustomControlBlock *Block);

/* Dialog templates: the standard one (a device of the family) and the
 * engineering one (any other device: the page hides the engineering group
 * by board vendor and type). */
#define IDD_CUSTOM_STANDARD 122
#define IDD_CUSTOM_ENGINEERING 123

/* Strings of both hosts. */
#define IDS_CUSTOM_TITLE 4
#define IDS_CUSTOM_CAPTION 5
#define IDS_CUSTOM_NO_INTERFACE 7
#define IDS_CUSTOM_OPEN_LOG 8
#define IDS_CUSTOM_GET_ERROR 9
#define IDS_CUSTOM_SET_ERROR 10
#define IDS_CUSTOM_OPEN_I2C_LOG 11

/* Controls. */
#define IDC_STD_FIRST 1001 /* 1000 + standard index 1..6 */
#define IDC_STD_LAST 1006
#define IDC_STD_SECAM_L 1003
#define IDC_SRC_FIRST 1011 /* 1011 + video source 0..2 */
#define IDC_SRC_LAST 1013
#define IDC_SRC_TUNER 1013
#define IDC_ENGINEERING_FRAME 1200
#define IDC_REG_GROUP 1300
#define IDC_REG_NUMBER 1301
#define IDC_REG_VALUE 1302
#define IDC_REG_READ 1303
#define IDC_REG_WRITE 1304
#define IDC_ENABLE_VBI 1310
#define IDC_AC97_MODE 1311
#define IDC_REG_DUMP 1312
#define IDC_I2C_DUMP 1313
#define IDC_I2C_GROUP 1320
#define IDC_I2C_SUBADDRESS 1321
#define IDC_I2C_VALUE 1322
#define IDC_I2C_READ 1323
#define IDC_I2C_WRITE 1324
#define IDC_RESET 1340
#define IDC_I2C_DEVICE 1352
#define IDC_EEPROM_VID 1357
#define IDC_EEPROM_WRITE 1358
#define IDC_EEPROM_GROUP 1359
#define IDC_EEPROM_PID 1362
#define IDC_EEPROM_MANUFACTURER 1363
#define IDC_EEPROM_PRODUCT 1364
#define IDC_EEPROM_AUDIO 1368
#define IDC_EEPROM_SERIAL 1370
#define IDC_EEPROM_PROGRESS 1379

#define CUSTOM_PAGE_TEXT 260
#define CUSTOM_PAGE_EEPROM_BYTES 256
#define CUSTOM_PAGE_EEPROM_DEVICE 0xA0
#define CUSTOM_PAGE_DUMP_REGISTERS 96

typedef struct _CUSTOM_PAGE {
    CUSTOM_PAGE_HOST Host;
    HINSTANCE Module; /* the host library: its strings */
    CUSTOM_PAGE_REQUEST Get;
    CUSTOM_PAGE_REQUEST Set;
    void *Context;
    BOOL Inactive; /* TRUE when made and while the page is not the sheet's active page */
    CustomControlBlock Block;
    ULONG BoardInfo[4];  /* ulProductID, ulBoardVendor, ulBoardType, ulPowerSaving */
    ULONG BoardAddress;  /* the buffer handle of BoardInfo */
    BOOL Ac97;
    char Caption[CUSTOM_PAGE_TEXT];
    char Message[CUSTOM_PAGE_TEXT];
} CUSTOM_PAGE;

/* A new page state (inactive, AC'97 mode off, the board area mapped); FALSE
 * when the area cannot be mapped. CustomPageFree unmaps it. */
BOOL CustomPageInit(CUSTOM_PAGE *Page, CUSTOM_PAGE_HOST Host, HINSTANCE Module, CUSTOM_PAGE_REQUEST Get,
                    CUSTOM_PAGE_REQUEST Set, void *Context);
void CustomPageFree(CUSTOM_PAGE *Page);
/* Loads string 5 of the host as the caption of the page's messages. */
void CustomPageLoadCaption(CUSTOM_PAGE *Page);

/* Reads what a host reads when it makes a page or a plug-in: ids 0, 1 and 2
 * into Board (its handle in the block) and 25 into the block. 0 or the first
 * failing result. */
LONG CustomPageReadIdentity(CUSTOM_PAGE_REQUEST Get, void *Context, ULONG Board[4], CustomControlBlock *Block);
/* The template for a device of the signature. */
UINT CustomPageTemplate(ULONG Signature);

/* Reads the device and brings every control up to date; 0 or the first
 * failing result (after string 9). */
LONG CustomPageRefresh(CUSTOM_PAGE *Page, HWND Dialog);
/* The page's answer to a message of its dialog: WM_COMMAND (notification
 * code 0 from the page's controls), WM_HSCROLL (TRUE); FALSE for anything
 * else and for commands while the page is inactive. */
INT_PTR CustomPageMessage(CUSTOM_PAGE *Page, HWND Dialog, UINT Message, WPARAM Wparam, LPARAM Lparam);

/* The configuration EEPROM's 256-byte image from the texts of the six
 * fields (VID and PID hexadecimal). */
void CustomPageEepromImage(LPCSTR Vid, LPCSTR Pid, LPCSTR Manufacturer, LPCSTR Product, LPCSTR Audio,
                           LPCSTR Serial, UCHAR Image[CUSTOM_PAGE_EEPROM_BYTES]);
/* The bridge registers of the register dump, in order. */
extern const USHORT CustomPageDumpRegisters[CUSTOM_PAGE_DUMP_REGISTERS];

/* The path of a log file of the pages in the user's own folder
 * ($XDG_CONFIG_HOME/orvane, else ~/.config/orvane; made 0700 with the
 * folders missing above it); FALSE when there is no such folder. */
BOOL CustomPageLogPath(LPCSTR Name, char *Path, size_t Size);

/* Registers the host's dialog templates and string tables under its module
 * handle. */
void CustomPageAddResources(HINSTANCE Module, CUSTOM_PAGE_HOST Host);

ORV_C_END

#endif

// The custom-control page logic both hosts run.
#include "custom_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/hostlink.h"
#include "ui/commctrl.h"
#include "ui/resource.h"

namespace {

// Property ids the page sends, in the order the refresh reads them.
const ULONG kIdentityIds[] = {KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID, KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR,
                              KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE};
// Refresh sends these one after another through the page's single block and reads the resulting
// fields only after the last one has succeeded.
const ULONG kSettingIds[] = {
    KSPROPERTY_CUSTOMCONTROL_VERSION,           KSPROPERTY_CUSTOMCONTROL_DEVICE_VERSION,
    KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE,      KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD,
    KSPROPERTY_CUSTOMCONTROL_AUDIO_INPUT_CONFIG, KSPROPERTY_CUSTOMCONTROL_AUDIO_OUTPUT_CONFIG,
    KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG, KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG,
    KSPROPERTY_CUSTOMCONTROL_FLIP_HORIZONTAL,   KSPROPERTY_CUSTOMCONTROL_FLIP_VERTICAL};
// Asked for only when the product signature belongs to the family; refresh skips them for other
// boards.
const ULONG kFamilyIds[] = {KSPROPERTY_CUSTOMCONTROL_AUDIO_TYPE, KSPROPERTY_CUSTOMCONTROL_TUNER_TYPE,
                            KSPROPERTY_CUSTOMCONTROL_VBI};

// The engineering controls, as ranges of ids (those a template has).
struct IdRange {
    int first, last;
};
// Both ends of a range are included. 1310 (the VBI box) is left out between 1306 and 1311 because
// refresh shows or hides it by the analog front end, not by the board type.
const IdRange kEngineering[] = {{1200, 1200}, {1300, 1306}, {1311, 1313}, {1320, 1326},
                                {1351, 1352}, {1357, 1370}, {1379, 1379}};

// EEPROM edits: their limits (OrvProp).
struct EditLimit {
    int id;
    int chars;
};
// The four text limits equal the rooms in kEepromStrings (10, 24, 25, 15), so change both
// together. Four hexadecimal digits fill the two bytes that the image keeps for each of VID and
// PID.
const EditLimit kEepromLimits[] = {{IDC_EEPROM_VID, 4},           {IDC_EEPROM_PID, 4},     {IDC_EEPROM_MANUFACTURER, 10},
                                   {IDC_EEPROM_PRODUCT, 24},      {IDC_EEPROM_AUDIO, 25},  {IDC_EEPROM_SERIAL, 15}};

// The string descriptors of the EEPROM image: where each text goes, its room
// in characters and its fixed descriptor length.
struct EepromString {
    size_t offset;  // of the descriptor header
    size_t room;
    // Two header bytes plus two per character of room, for example 2 + 2 * 10 = 22. It stays the
    // same when the text is shorter.
    UCHAR length;
};
// The descriptors lie end to end after the four VID and PID bytes: 4 + 22 = 26, 26 + 50 = 76, 76 +
// 52 = 128, and the last ends at 160. The offsets are even, which keeps the characters in step
// with the fill pattern of the image.
const EepromString kEepromStrings[] = {{4, 10, 22}, {26, 24, 50}, {76, 25, 52}, {128, 15, 32}};

// A control the dialog lacks is skipped, so one refresh can serve both templates.
void Show(HWND dialog, int id, bool show)
{
    if (HWND control = GetDlgItem(dialog, id))
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

void Enable(HWND dialog, int id, bool enable)
{
    if (HWND control = GetDlgItem(dialog, id))
        EnableWindow(control, enable ? TRUE : FALSE);
}

// A hexadecimal field, as strtol with base 16 reads it (an optional 0x,
// digits up to the first other character, nothing gives 0), of at most
// `chars` characters.
ULONG Hex(HWND dialog, int id, int chars)
{
    char text[32] = "";
    // The count includes the terminator, hence chars + 1, and it is capped at the buffer: a limit
    // of 7 passes 8, and a limit above 31 would pass 32.
    GetDlgItemText(dialog, id, text, chars + 1 < static_cast<int>(sizeof text) ? chars + 1 : static_cast<int>(sizeof text));
    return static_cast<ULONG>(std::strtol(text, nullptr, 16));
}

void ShowHex(HWND dialog, int id, ULONG value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    SetDlgItemText(dialog, id, text);
}

void Report(CUSTOM_PAGE *page, HWND dialog, UINT string)
{
    // Emptied first, so a string that cannot be loaded gives an empty box and not the text of the
    // previous message.
    page->Message[0] = '\0';
    LoadString(page->Module, string, page->Message, sizeof page->Message);
    MessageBox(dialog, page->Message, page->Caption, MB_OK);
}

// Fields the request needs must be in the block beforehand, and the answer arrives in the same
// block. A failure is shown to the user here, so callers just pass it on and must not report it
// again.
LONG Send(CUSTOM_PAGE *page, HWND dialog, bool set, ULONG id)
{
    page->Block.Property.Id = id;
    const LONG result = set ? page->Set(page->Context, &page->Block) : page->Get(page->Context, &page->Block);
    if (result != 0)
        Report(page, dialog, set ? IDS_CUSTOM_SET_ERROR : IDS_CUSTOM_GET_ERROR);
    return result;
}

// One I2C request of one sub-address byte and one data byte through a
// two-byte buffer of the page's (the driver writes the byte read and a zero).
LONG I2c(CUSTOM_PAGE *page, HWND dialog, bool set, ULONG device, ULONG subaddress, UCHAR *byte)
{
    UCHAR data[2] = {set ? *byte : static_cast<UCHAR>(0), 0};
    // The driver gets a 32-bit handle in the block, not a pointer. Without a handle no request is
    // sent, so this failure has to be reported here and not by Send.
    const ULONG address = MapAddress32(data, sizeof data, TRUE);
    if (address == 0) {
        Report(page, dialog, set ? IDS_CUSTOM_SET_ERROR : IDS_CUSTOM_GET_ERROR);
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
    CustomControlBlock &b = page->Block;
    b.ulI2CDevice = device;
    b.ulI2CSubaddress = subaddress;
    b.ulI2CSubaddressLength = 1;
    b.ulI2CData = address;
    b.ulI2CDataLength = 1;
    b.ulReserved60 = 0;
    const LONG result = Send(page, dialog, set, KSPROPERTY_CUSTOMCONTROL_I2C);
    // Done on success and failure alike, before data goes out of scope; clearing the field keeps a
    // released handle out of later requests that reuse the block.
    UnmapAddress32(address);
    b.ulI2CData = 0;
    // The caller's byte changes only after a successful read; a failed read or a write leaves it
    // as it was.
    if (result == 0 && !set)
        *byte = data[0];
    return result;
}

// A log of the pages in the user's folder, written whole to a temporary file
// and put in place when closed (lines written before a failure stay).
class LogFile {
public:
    // Must return true before print is called, since print uses file_ unchecked. After a failure
    // file_ is null and the destructor does nothing.
    bool open(const char *name)
    {
        char path[4096];
        if (!CustomPageLogPath(name, path, sizeof path))
            return false;
        path_ = path;
        // The temporary file sits in the same folder as the log, so the later rename stays within
        // one file system and replaces the old log in one step. mkstemp overwrites the X's in
        // place, which is why it gets the string's own buffer.
        temp_ = path_ + ".XXXXXX";
        const int fd = mkstemp(temp_.data());
        if (fd < 0)
            return false;
        fchmod(fd, 0600);
        file_ = fdopen(fd, "wb");
        // Without a stream nothing else owns the descriptor or the temporary file, so both are
        // disposed of here.
        if (file_ == nullptr) {
            close(fd);
            unlink(temp_.c_str());
        }
        return file_ != nullptr;
    }
    __attribute__((format(printf, 2, 3))) void print(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        std::vfprintf(file_, format, args);
        va_end(args);
    }
    ~LogFile()
    {
        if (file_ == nullptr)
            return;
        // The data goes to disk before the rename, so the log's name is not given to a file whose
        // contents are still unwritten.
        const bool written = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
        std::fclose(file_);
        // If the flush, the sync or the rename fails, the temporary file goes and an earlier log
        // of that name stays.
        if (!written || std::rename(temp_.c_str(), path_.c_str()) != 0)
            unlink(temp_.c_str());
    }

private:
    std::string path_, temp_;
    FILE *file_ = nullptr;
};

// One get per register, in table order. A failed read ends the dump with FALSE, and the lines read
// so far still become the log, because the LogFile destructor puts it in place on every return.
INT_PTR RegisterDump(CUSTOM_PAGE *page, HWND dialog)
{
    LogFile log;
    if (!log.open("Orvane.log")) {
        Report(page, dialog, IDS_CUSTOM_OPEN_LOG);
        return TRUE;
    }
    for (USHORT reg : CustomPageDumpRegisters) {
        page->Block.ulBridgeRegister = reg;
        if (Send(page, dialog, false, KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER) != 0)
            return FALSE;
        // Register 0x00E holding 31 gives the line "0x00E: 0x1F".
        log.print("0x%03X: 0x%X\r\n", static_cast<unsigned>(reg), static_cast<unsigned>(page->Block.ulBridgeValue));
    }
    if (page->Host == CustomPageOrvProp)
        MessageBox(dialog, "Processing is completed!", "Dump ORV77XX Data", MB_OK);
    return TRUE;
}

// Reads all 256 sub-addresses of the device typed in the dialog, each as its own I2c request. The
// device is taken once, before the loop, so the whole log is about one address.
INT_PTR I2cDump(CUSTOM_PAGE *page, HWND dialog)
{
    LogFile log;
    if (!log.open("I2C.log")) {
        Report(page, dialog, IDS_CUSTOM_OPEN_I2C_LOG);
        return TRUE;
    }
    const ULONG device = Hex(dialog, IDC_I2C_DEVICE, 9);
    log.print("Slave Address is 0x%03X.\r\n\r\n", static_cast<unsigned>(device));
    for (ULONG sub = 0; sub < 256; ++sub) {
        UCHAR byte = 0;
        if (I2c(page, dialog, false, device, sub, &byte) != 0)
            return FALSE;
        log.print("0x%03X: 0x%x\r\n", static_cast<unsigned>(sub), static_cast<unsigned>(byte));
    }
    MessageBox(dialog, "Processing is completed!", "Dump I2C Data", MB_OK);
    return TRUE;
}

// The six texts are read and the whole image is built before the first byte is sent. Bytes then go
// out singly in rising order; a failure stops there, with the lower offsets already written and
// the higher ones unchanged.
INT_PTR EepromWrite(CUSTOM_PAGE *page, HWND dialog)
{
    char text[6][32];
    // Same order as the text parameters of CustomPageEepromImage, which gets them by index.
    const int ids[6] = {IDC_EEPROM_VID,     IDC_EEPROM_PID,   IDC_EEPROM_MANUFACTURER,
                        IDC_EEPROM_PRODUCT, IDC_EEPROM_AUDIO, IDC_EEPROM_SERIAL};
    for (int i = 0; i < 6; ++i) {
        text[i][0] = '\0';
        GetDlgItemText(dialog, ids[i], text[i], sizeof text[i]);
    }
    UCHAR image[CUSTOM_PAGE_EEPROM_BYTES];
    CustomPageEepromImage(text[0], text[1], text[2], text[3], text[4], text[5], image);
    for (ULONG offset = 0; offset < CUSTOM_PAGE_EEPROM_BYTES; ++offset) {
        UCHAR byte = image[offset];
        if (I2c(page, dialog, true, CUSTOM_PAGE_EEPROM_DEVICE, offset, &byte) != 0)
            return FALSE;
        Sleep(5);  // the EEPROM's write cycle
        // The range matches the offsets, so the last one, 255, fills the bar.
        SendDlgItemMessage(dialog, IDC_EEPROM_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 255));
        SendDlgItemMessage(dialog, IDC_EEPROM_PROGRESS, PBM_SETPOS, offset, 0);
    }
    MessageBox(dialog, "Processing is completed!", "Program EEPROM", MB_OK);
    return TRUE;
}

INT_PTR RegisterAccess(CUSTOM_PAGE *page, HWND dialog, bool write)
{
    CustomControlBlock &b = page->Block;
    b.ulBridgeRegister = Hex(dialog, IDC_REG_NUMBER, 7);
    // Only a write takes the value field; for a read the value comes back in the block.
    if (write)
        b.ulBridgeValue = Hex(dialog, IDC_REG_VALUE, 7);
    if (Send(page, dialog, write, KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER) != 0)
        return FALSE;
    // Shows the numbers as they were understood: "1f" typed becomes "0x1f", and text that is not
    // hexadecimal becomes "0x0".
    ShowHex(dialog, IDC_REG_NUMBER, b.ulBridgeRegister);
    ShowHex(dialog, IDC_REG_VALUE, b.ulBridgeValue);
    return TRUE;
}

// The sub-address and value fields serve both the codec and the I2C bus; the page's Ac97 flag
// decides which one a click reaches.
INT_PTR CodecOrBusAccess(CUSTOM_PAGE *page, HWND dialog, bool write)
{
    CustomControlBlock &b = page->Block;
    if (page->Ac97) {
        b.ulAC97Index = Hex(dialog, IDC_I2C_SUBADDRESS, 7);
        // A read starts from 0xFFFF, so that is what appears if a get succeeds without filling the
        // field.
        b.ulAC97Value = write ? Hex(dialog, IDC_I2C_VALUE, 7) : 0xFFFF;
        if (Send(page, dialog, write, KSPROPERTY_CUSTOMCONTROL_AC97_REGISTER) != 0)
            return FALSE;
        ShowHex(dialog, IDC_I2C_SUBADDRESS, b.ulAC97Index);
        ShowHex(dialog, IDC_I2C_VALUE, b.ulAC97Value);
        return TRUE;
    }
    const bool prop = page->Host == CustomPageOrvProp;
    // Only OrvProp takes the device address from the dialog; the other host addresses the bound
    // decoder by a constant.
    const ULONG device = prop ? Hex(dialog, IDC_I2C_DEVICE, 7) : CUSTOMCONTROL_I2C_BOUND_DECODER;
    const ULONG subaddress = Hex(dialog, IDC_I2C_SUBADDRESS, 7);
    // The bus carries one byte, so 0x1FF is sent as 0xFF, and the field afterwards shows the byte
    // sent.
    UCHAR byte = write ? static_cast<UCHAR>(Hex(dialog, IDC_I2C_VALUE, 7) & 0xFF) : 0;
    if (I2c(page, dialog, write, device, subaddress, &byte) != 0)
        return FALSE;
    if (prop)
        ShowHex(dialog, IDC_I2C_DEVICE, device);
    ShowHex(dialog, IDC_I2C_SUBADDRESS, subaddress);
    ShowHex(dialog, IDC_I2C_VALUE, byte);
    return TRUE;
}

// Ticks the standard and the input the device runs (a board with the
// analog front end), read from it after a set it refused. A read that fails
// too leaves the buttons as they are: the set's error said so already.
void ShowStandardAndInput(CUSTOM_PAGE *page, HWND dialog)
{
    CustomControlBlock &b = page->Block;
    // Both reads must succeed before either group of buttons changes, so the dialog never shows a
    // new standard beside an unread input. Get is called directly because Send would show a second
    // message.
    for (ULONG id : {KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE}) {
        b.Property.Id = id;
        if (page->Get(page->Context, &b) != 0)
            return;
    }
    if (b.ulVideoInputConfiguration == 1) {
        CheckRadioButton(dialog, IDC_STD_FIRST, IDC_STD_LAST, static_cast<int>(1000 + b.ulVideoStandard));
        CheckRadioButton(dialog, IDC_SRC_FIRST, IDC_SRC_LAST, static_cast<int>(IDC_SRC_FIRST + b.ulVideoSource));
    }
}

// A standard or an input clicked: the set (id) of the value in the block's
// field. A set the device refuses (another program's stream keeps the
// device's standard and input) says so, and the buttons then show what the
// device runs, not what was clicked.
INT_PTR Choose(CUSTOM_PAGE *page, HWND dialog, ULONG id, ULONG CustomControlBlock::*field, ULONG value)
{
    page->Block.*field = value;
    if (Send(page, dialog, true, id) == 0)
        return TRUE;
    ShowStandardAndInput(page, dialog);
    return FALSE;
}

// Returns TRUE when the command was carried out or needs nothing, and FALSE when a request to the
// driver failed.
INT_PTR Command(CUSTOM_PAGE *page, HWND dialog, int id)
{
    CustomControlBlock &b = page->Block;
    // Control 1003 stands for standard 3, and control 1012 below for source 1. These ranges are
    // handled before the switch, which has single ids only.
    if (id >= IDC_STD_FIRST && id <= IDC_STD_LAST)
        return Choose(page, dialog, KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, &CustomControlBlock::ulVideoStandard,
                      static_cast<ULONG>(id - 1000));
    if (id >= IDC_SRC_FIRST && id <= IDC_SRC_LAST)
        return Choose(page, dialog, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, &CustomControlBlock::ulVideoSource,
                      static_cast<ULONG>(id - IDC_SRC_FIRST));
    const bool prop = page->Host == CustomPageOrvProp;
    switch (id) {
    case IDC_ENABLE_VBI:
        // The new state is the opposite of the one in the block; the check box itself is not read.
        b.ulVBI = b.ulVBI == 0 ? 1 : 0;
        return Send(page, dialog, true, KSPROPERTY_CUSTOMCONTROL_VBI) == 0;
    case IDC_RESET:
        if (Send(page, dialog, true, KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS) != 0)
            return FALSE;
        // The restored defaults may differ from everything on display, so all controls are read
        // anew. Refresh reports its own errors, and the reset counts as done whatever it returns.
        CustomPageRefresh(page, dialog);
        return TRUE;
    case IDC_REG_READ:
    case IDC_REG_WRITE:
        return RegisterAccess(page, dialog, id == IDC_REG_WRITE);
    case IDC_AC97_MODE:
        // Changes only where the next read or write goes; nothing is sent to the driver. In codec
        // mode the device field has no effect, so OrvProp disables it.
        page->Ac97 = !page->Ac97;
        if (prop)
            Enable(dialog, IDC_I2C_DEVICE, !page->Ac97);
        return TRUE;
    case IDC_I2C_READ:
    case IDC_I2C_WRITE:
        return CodecOrBusAccess(page, dialog, id == IDC_I2C_WRITE);
    case IDC_REG_DUMP:
        return RegisterDump(page, dialog);
    case IDC_I2C_DUMP:
        // The I2C dump and the EEPROM write belong to OrvProp alone; for the other host the click
        // counts as handled and does nothing.
        return prop ? I2cDump(page, dialog) : TRUE;
    case IDC_EEPROM_WRITE:
        return prop ? EepromWrite(page, dialog) : TRUE;
    default:
        return TRUE;
    }
}

}  // namespace

// Gaps such as 0x014 to 0x017 are left out on purpose of the dump's loop, which reads just what is
// listed. The size is fixed in the header: with fewer entries the tail would be zeros and register
// 0x000 would be dumped again.
const USHORT CustomPageDumpRegisters[CUSTOM_PAGE_DUMP_REGISTERS] = {
    0x000, 0x001, 0x002, 0x003, 0x004, 0x005, 0x006, 0x007, 0x008, 0x009, 0x00A, 0x00B, 0x00C, 0x00D,
    0x00E, 0x00F, 0x010, 0x011, 0x012, 0x013, 0x018, 0x019, 0x01A, 0x01B, 0x01C, 0x01D, 0x01E, 0x01F,
    0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x110, 0x111, 0x112, 0x113, 0x114, 0x115,
    0x116, 0x117, 0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A, 0x20B,
    0x210, 0x211, 0x212, 0x213, 0x214, 0x215, 0x216, 0x217, 0x300, 0x301, 0x302, 0x303, 0x350, 0x351,
    0x352, 0x353, 0x354, 0x355, 0x356, 0x357, 0x358, 0x359, 0x35A, 0x35B, 0x35C, 0x35D, 0x35E, 0x35F,
    0x500, 0x501, 0x502, 0x503, 0x504, 0x505, 0x506, 0x507, 0x508, 0x509, 0x50A, 0x50B};

// The handle made here refers to BoardInfo inside the page, so the page must stay at its address
// until CustomPageFree. When mapping fails the handle is 0, and freeing the page is then harmless.
BOOL CustomPageInit(CUSTOM_PAGE *page, CUSTOM_PAGE_HOST host, HINSTANCE module, CUSTOM_PAGE_REQUEST get,
                    CUSTOM_PAGE_REQUEST set, void *context)
{
    std::memset(page, 0, sizeof *page);
    page->Host = host;
    page->Module = module;
    page->Get = get;
    page->Set = set;
    page->Context = context;
    page->Inactive = TRUE;
    page->Ac97 = FALSE;
    page->BoardAddress = MapAddress32(page->BoardInfo, sizeof page->BoardInfo, TRUE);
    return page->BoardAddress != 0;
}

void CustomPageFree(CUSTOM_PAGE *page)
{
    if (page->BoardAddress != 0)
        UnmapAddress32(page->BoardAddress);
    // Zero marks the area as unmapped, so a second call does nothing.
    page->BoardAddress = 0;
}

// Needs the module that CustomPageInit stores. If the string is not found the caption stays empty.
void CustomPageLoadCaption(CUSTOM_PAGE *page)
{
    page->Caption[0] = '\0';
    LoadString(page->Module, IDS_CUSTOM_CAPTION, page->Caption, sizeof page->Caption);
}

// Works without a page: the caller's array is mapped just for these four requests, and errors are
// returned without a message.
LONG CustomPageReadIdentity(CUSTOM_PAGE_REQUEST get, void *context, ULONG board[4], CustomControlBlock *block)
{
    const ULONG address = MapAddress32(board, 4 * sizeof(ULONG), TRUE);
    if (address == 0)
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    LONG result = 0;
    const ULONG ids[] = {KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID, KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR,
                         KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE, KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG};
    for (ULONG id : ids) {
        block->Property.Id = id;
        block->ulBoardInfo = address;
        result = get(context, block);
        // Leaves the loop and not the function, so the handle is released and cleared after a
        // failure too.
        if (result != 0)
            break;
    }
    UnmapAddress32(address);
    block->ulBoardInfo = 0;
    return result;
}

// Uses the same signature test as refresh, so the devices that get the standard template are the
// ones whose VBI state is read.
UINT CustomPageTemplate(ULONG signature)
{
    return ORVMINI_IS_FAMILY_SIGNATURE(signature) ? IDD_CUSTOM_STANDARD : IDD_CUSTOM_ENGINEERING;
}

// The identity comes first because the later steps depend on it: the signature selects the family
// reads, vendor and type select the engineering controls. Controls change only after these lists
// have been read, so a failure in them leaves the dialog as it was.
LONG CustomPageRefresh(CUSTOM_PAGE *page, HWND dialog)
{
    CustomControlBlock &b = page->Block;
    LONG result = 0;
    for (ULONG id : kIdentityIds) {
        // Set before each request, so it does not depend on what the previous get left in the
        // block.
        b.ulBoardInfo = page->BoardAddress;
        if ((result = Send(page, dialog, false, id)) != 0)
            return result;
    }
    for (ULONG id : kSettingIds)
        if ((result = Send(page, dialog, false, id)) != 0)
            return result;
    if (ORVMINI_IS_FAMILY_SIGNATURE(page->BoardInfo[0])) {
        for (ULONG id : kFamilyIds)
            if ((result = Send(page, dialog, false, id)) != 0)
                return result;
        CheckDlgButton(dialog, IDC_ENABLE_VBI, b.ulVBI != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
    // Without the front end the standard and input buttons are left unticked by this pass and the
    // VBI box is hidden.
    const bool front_end = b.ulVideoInputConfiguration == 1;
    if (front_end) {
        CheckRadioButton(dialog, IDC_STD_FIRST, IDC_STD_LAST, static_cast<int>(1000 + b.ulVideoStandard));
        CheckRadioButton(dialog, IDC_SRC_FIRST, IDC_SRC_LAST, static_cast<int>(IDC_SRC_FIRST + b.ulVideoSource));
    }
    // The engineering controls: never for a board of another vendor; for the
    // vendor's own boards of types 0 to 4 (type 4 has no input choice).
    const ULONG vendor = page->BoardInfo[1], type = page->BoardInfo[2];
    bool engineering = false;
    if (vendor == 0) {
        if (type == 4)
            for (int id = IDC_SRC_FIRST; id <= IDC_SRC_LAST; ++id)
                Show(dialog, id, false);
        // Vendor 0 with type 3 shows the group; vendor 0 with type 5, or any other vendor, hides
        // it.
        engineering = type <= 4;
    }
    for (const IdRange &r : kEngineering)
        for (int id = r.first; id <= r.last; ++id)
            Show(dialog, id, engineering);
    if (front_end) {
        Show(dialog, IDC_ENABLE_VBI, true);
        Show(dialog, IDC_SRC_TUNER, b.ulTunerType != 0);
    } else {
        Show(dialog, IDC_ENABLE_VBI, false);
    }
    if ((result = Send(page, dialog, false, KSPROPERTY_CUSTOMCONTROL_DEVICE_VERSION)) != 0)
        return result;
    // Compares the four raw bytes of the field, in memory order, with the characters 7781; there
    // is no terminator to compare. SECAM L is disabled on a match and enabled otherwise.
    Enable(dialog, IDC_STD_SECAM_L, std::memcmp(&b.ulDeviceVersion, "7781", 4) != 0);
    if (page->Host == CustomPageOrvProp) {
        for (const EditLimit &l : kEepromLimits)
            SendDlgItemMessage(dialog, l.id, EM_LIMITTEXT, static_cast<WPARAM>(l.chars), 0);
        // Each complete refresh, including the one after a reset, replaces whatever the user typed
        // in this field.
        SetDlgItemText(dialog, IDC_EEPROM_AUDIO, "USB Audio Device");
    }
    return 0;
}

INT_PTR CustomPageMessage(CUSTOM_PAGE *page, HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    // While inactive, OrvProp's page answers nothing at all, whereas the other host's page refuses
    // only commands and still answers WM_HSCROLL.
    if (page->Inactive && (message == WM_COMMAND || page->Host == CustomPageOrvProp))
        return FALSE;
    switch (message) {
    case WM_COMMAND:
        // The high word is the notification code, and a button click has 0. Others, such as the
        // change notices of the edit fields, are accepted without action.
        if (HIWORD(wparam) != 0)
            return TRUE;
        return Command(page, dialog, LOWORD(wparam));
    case WM_HSCROLL:
        return TRUE;
    default:
        return FALSE;
    }
}

void CustomPageEepromImage(LPCSTR vid, LPCSTR pid, LPCSTR manufacturer, LPCSTR product, LPCSTR audio, LPCSTR serial,
                           UCHAR image[CUSTOM_PAGE_EEPROM_BYTES])
{
    // Fills the image with 16-bit little-endian spaces. They pad each text up to its fixed
    // descriptor length and remain in the bytes from 160 on.
    for (size_t i = 0; i < CUSTOM_PAGE_EEPROM_BYTES; ++i)
        image[i] = (i & 1) == 0 ? 0x20 : 0x00;
    // A null or empty text gives id 0.
    const ULONG ids[2] = {static_cast<ULONG>(std::strtol(vid != nullptr ? vid : "", nullptr, 16)),
                          static_cast<ULONG>(std::strtol(pid != nullptr ? pid : "", nullptr, 16))};
    for (int i = 0; i < 2; ++i) {
        // Low byte first: VID "1234" puts 0x34 in byte 0 and 0x12 in byte 1; the PID takes bytes 2
        // and 3.
        image[2 * i] = static_cast<UCHAR>(ids[i] & 0xFF);
        image[2 * i + 1] = static_cast<UCHAR>((ids[i] >> 8) & 0xFF);
    }
    const LPCSTR texts[4] = {manufacturer, product, audio, serial};
    for (int s = 0; s < 4; ++s) {
        const EepromString &d = kEepromStrings[s];
        image[d.offset] = d.length;
        image[d.offset + 1] = 3;  // string descriptor
        const char *text = texts[s] != nullptr ? texts[s] : "";
        // Text beyond the room is cut, so it cannot run into the next descriptor, and no
        // terminator is stored. Serial "AB" puts A at 130 and B at 132, each followed by a zero,
        // and spaces fill the rest up to 159.
        for (size_t c = 0; c < d.room && text[c] != '\0'; ++c) {
            image[d.offset + 2 + 2 * c] = static_cast<UCHAR>(text[c]);
            image[d.offset + 3 + 2 * c] = 0;
        }
    }
}

BOOL CustomPageLogPath(LPCSTR name, char *path, size_t size)
{
    std::string folder = orvwire::config_home();
    if (folder.empty())
        return FALSE;
    folder += "/orvane";
    if (!orvwire::make_folders(folder))
        return FALSE;
    struct stat st;
    // lstat does not follow a link, so a symbolic link in the folder's place is refused, as is a
    // folder owned by another user.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return FALSE;
    // A folder that already existed may be open to others: mode 0755 has 0055 in these bits and is
    // narrowed to 0700.
    if ((st.st_mode & 0077) != 0)
        chmod(folder.c_str(), 0700);
    const std::string file = folder + "/" + name;
    // The extra one is the terminator. A path that does not fit is refused whole, and the caller's
    // buffer is left untouched.
    if (file.size() + 1 > size)
        return FALSE;
    std::memcpy(path, file.c_str(), file.size() + 1);
    return TRUE;
}

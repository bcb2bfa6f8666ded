/* The main window's snapshots and timed snapshots: the four channels'
 * mosaic as a 24-bit BMP or a JPEG.
 *
 * The Snap Shot button's picture travels in memory the window owns: the frame
 * tick after the request builds the mosaic BMP there and the button's handler
 * writes it to the chosen file, through a temporary file in the same folder
 * renamed over it, so the user's file is replaced only by a complete new
 * picture. Timed snapshots make their folder, check every write and stop with
 * one message when a write fails. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/overlay.h"
#include "engine/snapshot_writer.h"
#include "engine/user_folders.h"
#include "main_dlg.h"
#include "resource_ids.h"
#include "ui/commdlg.h"

namespace {

void Put16(std::string &b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

/* A JPEG written to a temporary file beside the path and renamed over it. */
bool ReplaceWithJpeg(const std::string &path, const BYTE *rows, int width, int height, std::string *error)
{
    std::string temp = FolderOf(path) + "/.snapshot-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    ::close(fd);
    if (!engine::SaveRgbAsJpeg(rows, width, height, 100, temp.c_str(), error)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        *error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::time_t DayOf(std::tm local)
{
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

std::string CMainDlg::MosaicBmp() const
{
    const uint32_t w = static_cast<uint32_t>(captureWidth), h = static_cast<uint32_t>(captureHeight);
    const std::vector<BYTE> pixels = BuildMosaic();
    std::string bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 2, 54 + 12 * w * h);
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 2 * w);
    Put32(bmp, 22, 2 * h);
    Put16(bmp, 26, 1);
    Put16(bmp, 28, 24);
    bmp.append(reinterpret_cast<const char *>(pixels.data()), pixels.size());
    return bmp;
}

bool CMainDlg::WriteMosaicBmp(const std::string &path) const
{
    return engine::WritePrivateFile(path, MosaicBmp());
}

/* The frame tick after a Snap Shot request: the mosaic into the window's
 * memory. */
void CMainDlg::WriteMosaicSnapshot()
{
    m_snapBmp = MosaicBmp();
    m_snapWidth = captureWidth * 2;
    m_snapHeight = captureHeight * 2;
}

void CMainDlg::OnSnapShot()
{
    if (snapRequested)
        return;
    snapRequested = 1;
    m_snapBmp.clear();
    char file[4096] = "SnapCap";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = "JPG Files (*.jpg)\0*.jpg\0BMP Files (*.bmp)\0*.bmp\0\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrDefExt = "*.jpg";
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    const bool chosen = ::GetSaveFileName(&ofn) != FALSE;
    if (chosen && m_snapBmp.size() > 54) {
        const std::string path = file;
        const size_t dot = path.find_last_of('.');
        std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
        for (char &c : extension)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string error;
        const bool written =
            extension == "BMP"
                ? engine::WritePrivateFile(path, m_snapBmp)
                : ReplaceWithJpeg(path, reinterpret_cast<const BYTE *>(m_snapBmp.data()) + 54, m_snapWidth,
                                  m_snapHeight, &error);
        if (!written)
            Tell(("Failed to save the snapshot to :\n" + path).c_str(), MB_OK | MB_ICONWARNING | MB_TASKMODAL);
    }
    m_snapBmp.clear();
    snapRequested = 0;
}

/* ---- timed snapshots ---- */

void CMainDlg::StopTimedSnapshots()
{
    timerSnapRunning = 0;
    timerSnapElapsed = 0;
    timerSnapLastTick = 0;
}

void CMainDlg::OnTimerSnap()
{
    if (timerSnapRunning) {
        StopTimedSnapshots();
        return;
    }
    timerSnapFile = timerSnapPath.IsEmpty() ? CString((ProgramFolder() + "/TimerCap.bmp").c_str()) : timerSnapPath;
    timerSnapRunning = 1;
    timerSnapElapsed = 0;
    timerSnapLastTick = static_cast<int>(::GetTickCount());
    for (int n = 1; n <= 4; ++n)
        if (activeMask & scanMask & (1 << (n - 1))) {
            if (!snapIcon.empty())
                DrawSnapIcon(snapIcon.data(), n - 1, 0, 0, captureWidth, captureHeight);
            return;
        }
    StopTimedSnapshots();
    Tell("Sorry, you have not any video signal !\r\n\r\nStop timer snap.", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

std::string CMainDlg::TimedShotFolder() const
{
    return FolderOf(static_cast<const char *>(timerSnapFile)) + "/Picture";
}

/* Called by the status tick while timed snapshots run. */
bool CMainDlg::RunTimedSnapshot()
{
    const std::tm now = LocalNow();
    const std::time_t today = DayOf(now);
    if (!m_snapDayKnown) {
        m_lastSnapDay = today;
        m_snapDayKnown = true;
    }
    if (timerSnapEnd < today) {
        m_snapDoneToday = false;
        timerSnapLastTick = 0;
        timerSnapRunning = 0;
        std::tm end{};
        localtime_r(&timerSnapEnd, &end);
        char text[256];
        std::snprintf(text, sizeof text,
                      "Schedule Date : %04d-%02d-%02d (End)\nCurrent Date  : %04d-%02d-%02d\n\nplease settings <Timer "
                      "Snap Schedule> again ! \r\n",
                      end.tm_year + 1900, end.tm_mon + 1, end.tm_mday, now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday);
        TellWatching(text, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return true;
    }
    if (m_snapDoneToday) {
        if (timerSnapSequence) {
            m_snapDoneToday = false;
        } else if (m_lastSnapDay < today) {
            timerSnapLastTick = static_cast<int>(::GetTickCount());
            m_snapDoneToday = false;
        } else {
            return false;
        }
    }
    if (today < timerSnapStart || today > timerSnapEnd)
        return false;
    timerSnapElapsed = static_cast<float>(static_cast<DWORD>(::GetTickCount()) - static_cast<DWORD>(timerSnapLastTick)) /
                       1000.0f;
    if (timerSnapElapsed < static_cast<float>(timerSnapInterval))
        return false;

    const std::string folder = TimedShotFolder();
    char name[64];
    std::snprintf(name, sizeof name, "/%04d%02d%02d%02d%02d%02d.jpg", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    const std::string path = folder + name;
    const std::vector<BYTE> mosaic = BuildMosaic();
    std::string error;
    const bool written = engine::MakePrivateFolder(folder) &&
                         engine::SaveRgbAsJpeg(mosaic.data(), captureWidth * 2, captureHeight * 2, 100, path.c_str(),
                                               &error);
    timerSnapElapsed = 0;
    if (!written) {
        /* Stop at the first failing write and say so once. */
        StopTimedSnapshots();
        TellWatching(("Failed to save the timer shot to :\n" + path + (error.empty() ? "" : "\n" + error) +
                      "\r\n\r\nStop timer snap.")
                         .c_str(),
                     MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return true;
    }
    ++m_timedShots;
    if (!timerSnapSequence) {
        m_lastSnapDay = today;
        m_snapDoneToday = true;
        timerSnapLastTick = 0;
        timerSnapRunning = 0;
        TellWatching(("Finish to timer shot. Save Image To :\n" + path).c_str(), MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        timerSnapRunning = 1;
        timerSnapLastTick = static_cast<int>(::GetTickCount());
        return true;
    }
    timerSnapLastTick = static_cast<int>(::GetTickCount());
    return false;
}

/* The timed-snapshot icon in the grabbed frame before it is stored: only on
 * the lowest active channel while timed snapshots run and nothing records,
 * and without overlays only in the last second before a shot. */
void CMainDlg::DrawSnapIndicator(bool overlays, bool running, BYTE *frame, int width, int height)
{
    constexpr int kIconWidth = 22, kIconHeight = 23, kAt = 7;
    if (recording || activeMask == 0 || !running || frame == nullptr)
        return;
    if (snapIcon.size() < static_cast<size_t>(kIconWidth * kIconHeight * 3) || width < kAt + kIconWidth ||
        height < kAt + kIconHeight)
        return;
    int lowest = 1;
    while (!(activeMask & (1 << (lowest - 1))))
        ++lowest;
    if (currentChannel != lowest)
        return;
    if (!overlays && timerSnapElapsed > static_cast<float>(timerSnapInterval - 1))
        return;
    for (int r = 0; r < kIconHeight; ++r)
        for (int c = 0; c < kIconWidth; ++c) {
            const BYTE *px = &snapIcon[(static_cast<size_t>(r) * kIconWidth + static_cast<size_t>(c)) * 3];
            if (px[0] <= 5 && px[1] <= 5 && px[2] >= 250)
                continue; /* pure red: transparent */
            BYTE *to = frame + (static_cast<size_t>(kAt + r) * static_cast<size_t>(width) + kAt + c) * 3;
            to[0] = px[0];
            to[1] = px[1];
            to[2] = px[2];
        }
}

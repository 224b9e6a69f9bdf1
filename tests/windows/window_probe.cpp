// Tells what Windows itself knows of a program's window, for the window checks under Wine:
//   window_probe window TITLE   the top-level window titled TITLE, once: visible, its client
//                               area on the screen, its monitor's DPI, and the minimum size it answers
//   window_probe icon FILE.exe  the icon group resource 101 of FILE.exe and its sizes
//   window_probe theme-changed  tells every window the system's light/dark choice changed, as
//                               Windows does when the user switches it
// One "key=value" line each; exit status 1 when there is no such window or resource.
#include <windows.h>

#include <shellscalingapi.h>

#include <cstdio>
#include <cwchar>

namespace {

int window(const wchar_t *title)
{
    HWND hwnd = FindWindowW(nullptr, title);
    if (!hwnd) {
        std::printf("found=0\n");
        return 1;
    }
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    std::printf("found=1\nvisible=%d\n", IsWindowVisible(hwnd) ? 1 : 0);
    std::printf("client=%ld,%ld,%ld,%ld\n", origin.x, origin.y, client.right - client.left, client.bottom - client.top);
    // The DPI of the monitor the window is on, the one its size is scaled by.
    UINT dpiX = 0, dpiY = 0;
    if (SUCCEEDED(GetDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        std::printf("dpi=%u\n", dpiX);
    // What the window answers when the user drags its border: the system asks it this.
    MINMAXINFO limits{};
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits), SMTO_ABORTIFHUNG, 5000,
                            &answer))
        std::printf("mintrack=%ld,%ld\n", limits.ptMinTrackSize.x, limits.ptMinTrackSize.y);
    // The window's own frame (its whole rectangle less its client area): the minimum less it
    // is the smallest client area a drag can make.
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    std::printf("frame=%ld,%ld\n", (outer.right - outer.left) - (client.right - client.left),
                (outer.bottom - outer.top) - (client.bottom - client.top));
    return 0;
}

int icon(const wchar_t *file)
{
    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        std::printf("loaded=0\n");
        return 1;
    }
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    if (!group) {
        std::printf("icon101=0\n");
        return 1;
    }
    // GRPICONDIR: reserved, type (1), count, then 14-byte entries whose first byte is the width.
    const auto *data = static_cast<const unsigned char *>(LockResource(LoadResource(module, group)));
    const unsigned count = data[4] | (data[5] << 8);
    std::printf("icon101=1\nimages=%u\nsizes=", count);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned width = data[6 + 14 * i];
        std::printf("%s%u", i ? "," : "", width ? width : 256);
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Real pixels, as the program sees them, not those scaled for a program unaware of DPI.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
        SetProcessDPIAware();
    if (argc == 3 && std::wcscmp(argv[1], L"window") == 0)
        return window(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"icon") == 0)
        return icon(argv[2]);
    if (argc == 2 && std::wcscmp(argv[1], L"theme-changed") == 0) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                            SMTO_ABORTIFHUNG, 5000, &answer);
        std::printf("sent=1\n");
        return 0;
    }
    std::fprintf(stderr, "usage: window_probe window TITLE | icon FILE.exe | theme-changed\n");
    return 2;
}
